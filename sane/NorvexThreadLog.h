// Log prefix of the calling thread: none on the front-end's thread, two tabs on the data
// thread, four on the decode thread, so interleaved lines show who wrote them.
#pragma once

const char *ThreadLogPrefix();
// Set once at the start of a worker thread's body.
void SetThreadLogPrefix(const char *prefix);
