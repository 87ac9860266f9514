// Test support: the backend's semaphore calls in the test program go through
// wrappers (linked with --wrap) that count a post to a destroyed semaphore
// and can hold one thread's next post until a semaphore is destroyed.
#pragma once
#include <sys/types.h>

namespace sanetest {

// Starts watching: no semaphore counts as destroyed, nothing is held.
void SemaphoreWatchReset();
// The next post of this thread waits until a semaphore is destroyed, for at
// most holdMs milliseconds.
void HoldNextPostOf(pid_t thread, int holdMs);
// Whether the held post is waiting now.
bool PostHeld();
// Posts that went to a destroyed semaphore since the reset.
int PostsAfterDestroy();

}  // namespace sanetest
