// Temporary folders, files, and runs of programs the way CUPS starts a filter:
// for the print demo and the printer filter's tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A private temporary folder, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::vector<uint8_t> ReadFileBytes(const std::string& path);
std::string ReadFileText(const std::string& path);
void WriteFileText(const std::string& path, const std::string& text);

struct RunResult {
  int exitStatus = -1;  // exit status, or -1 when the program did not exit normally
  int signal = 0;       // the signal that ended it, when one did
  std::vector<uint8_t> out;
  std::string err;
  double seconds = 0;  // from start to end (or to the kill at the time-out)
};

struct RunSpec {
  std::string program;
  std::vector<std::string> argv;  // argv[0] included (CUPS passes the queue name)
  std::vector<std::string> env;   // NAME=value; nothing else is inherited but PATH
  std::string stdinFile;          // empty: an empty standard input
  int timeoutSeconds = 60;
  // The program gets SIGTERM as soon as it has written to standard output.
  bool termAfterOutput = false;
  // With termAfterOutput: not before standard output holds this many bytes.
  uint64_t termAfterBytes = 0;
  // Standard input is a pipe that first carries stdinFile and is kept open
  // until the signal was sent.
  bool stdinHeldOpen = false;
  // Standard output goes to this file (e.g. "/dev/full") instead of RunResult::out.
  std::string stdoutPath;
  // Standard output is a pipe of one page whose reader takes this many bytes
  // (into RunResult::out) and then closes it, as a backend that died. 0: no pipe.
  uint64_t stdoutReaderQuitsAfter = 0;
  // The program's file-size limit (RLIMIT_FSIZE) in bytes, with SIGXFSZ ignored
  // so that a write past it fails with EFBIG. 0: no limit.
  uint64_t fileSizeLimit = 0;
  // SIGPIPE in the program: as this process has it, at its default, or ignored.
  enum class PipeSignal { kInherited, kDefault, kIgnored };
  PipeSignal pipeSignal = PipeSignal::kInherited;
};

RunResult RunProgram(const RunSpec& spec);

// True when the program is on PATH (or is an existing absolute path).
bool HaveTool(const std::string& name);
