// The folder that holds the backend's own file, with a trailing "/": the first root of
// every library search. Found once through the dynamic loader and kept.
#pragma once

// Writes at most size - 1 characters and a terminator; returns the length, 0 when the
// folder cannot be found or does not fit.
long GetBackendCurrentPath(unsigned int size, char *path);
