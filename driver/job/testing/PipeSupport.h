// Pipe helpers for the tests of a pipe's two threads.
#pragma once
#include <chrono>
#include <thread>

#include "job/CExtPipe.h"

// Waits, bounded, until a reader waits on the pipe with its destination lent.
inline bool ReaderWaits(CExtPipe &pipe) {
  for (int i = 0; i < 10000; ++i) {
    if (pipe.GetCounters().readerWaiting) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}
