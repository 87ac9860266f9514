// Entry of the structure toolkit (prefix QL) for the library's stop.
#pragma once

// Frees every block of the toolkit's tracked pools; the library's stop calls it.
long QLFreeAllPools();
