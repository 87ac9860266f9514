// The job start's first command: the device is brought to a known state
// before this job reserves it.
#include "job/EarlierJobEnd.h"

#include "base/QvDbg.h"
#include "base/QvStatus.h"
#include "transport/IoObject.h"

namespace {
constexpr BYTE kJobReleaseMode = 2;  // the release of a job end: ejects an open sheet
}  // namespace

long EndEarlierJob(IoObject *io) {
  DbgPrintf(1, "StartJob: end what an earlier job left in the device");
  if (io->ReleaseUnit(kJobReleaseMode)) return 0;
  const long status = io->GetLastStatus();
  // A multi-feed or skew the device reports at a release comes with the sheet ended.
  if (status == -VORL_MULTI_FEED || status == -VORL_SKEW_ERROR) {
    DbgPrintf(1, "StartJob: the earlier job's sheet ended with status %ld", status);
    return 0;
  }
  DbgPrintf(1, "StartJob: the device refused the release that ends an earlier job (status %ld): no job starts",
            status);
  return status != 0 ? status : -VORL_SYSTEM_ERROR;
}
