// The filter program's entry: one print job, then standard output closed.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "filter_job.h"
#include "port_output.h"

int main(int argc, char** argv) {
  const int status = RunFilter(argc, argv);
  // The job stream's last bytes may first meet an error when the stream is closed.
  if (fclose(stdout) != 0 && status == kExitDone) {
    fprintf(stderr, "ERROR: %s (%s)\n", kPrinterWriteFailure, strerror(errno));
    return kExitFailure;
  }
  return status;
}
