// What an earlier job may have left in the device when it ended without its
// job end: a front-end killed mid-page, a link that went down. The device may
// still hold that job's reservation, its open sheet or flatbed page and the
// rest of its data; a new job's first read would get those bytes.
#pragma once

class IoObject;

// Ends the reservation of an earlier job, as a job end does (release, mode 2):
// the device ejects the open sheet and drops what it held for it. A device with
// nothing open takes the release as it is. Returns 0, or the negative status
// that kept the device from ending it (the job must not start then).
long EndEarlierJob(IoObject *io);
