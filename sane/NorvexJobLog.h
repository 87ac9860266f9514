// The per-job log files in the user's home folder: multi-feed, patch code, blank page
// and the additional scan result. Each line is appended on its own; a file that cannot
// be opened only loses its lines.
#pragma once

namespace norvexlog {

// Starts the job's files empty (the multi-feed and patch-code files only when wanted).
void JobLogStart(bool multiFeed, bool patchCode);
// One multi-fed sheet, one patch code (its name), one dropped blank page.
void JobLogMultiFeed(unsigned sheet);
void JobLogPatchCode(unsigned page, const char *name);
void JobLogBlankPage(unsigned page);

struct JobCounts {
  unsigned multiFeedSheets = 0;  // sheets found multi-fed
  unsigned patchCodes = 0;       // patch codes read
  unsigned blankPages = 0;       // blank pages dropped
  unsigned pages = 0;            // pages delivered to the front-end
  // Feeder jobs: the sheets the scanner fed and those whose pages reached the front-end;
  // the difference lies in the output tray unscanned.
  unsigned fedSheets = 0;        // sheets fed
  unsigned deliveredSheets = 0;  // sheets whose pages were delivered
};
// The end-of-job summary: each count when it is not 0, the delivered pages always, the
// sheets when any was fed.
void JobLogSummary(const JobCounts &counts);

}  // namespace norvexlog
