/* Stand-in for the accounting tool, for the filter's tests.
 *
 *   qv_acctool -f JOBFILE -n TITLE
 *
 * Writes ACCTOOL_JSON (or a fixed answer) to JOBFILE and appends its
 * arguments, one a line, to the file named by ACCTOOL_LOG. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
  const char* log = getenv("ACCTOOL_LOG");
  if (log && *log) {
    FILE* f = fopen(log, "a");
    if (f) {
      fprintf(f, "argc=%d\n", argc);
      for (int i = 1; i < argc; ++i) fprintf(f, "%s\n", argv[i]);
      fclose(f);
    }
  }
  const char* file = NULL;
  for (int i = 1; i + 1 < argc; ++i)
    if (strcmp(argv[i], "-f") == 0) file = argv[i + 1];
  if (!file) return 2;
  const char* json = getenv("ACCTOOL_JSON");
  if (!json)
    json = "{\"USERNAME\": \"carol\", \"ACCTPASS\": \"s3cret\", \"AUTHCODE\": \"A1\", \"DUPLEX\": \"OFF\"}";
  FILE* f = fopen(file, "w");
  if (!f) return 3;
  fputs(json, f);
  fclose(f);
  return 0;
}
