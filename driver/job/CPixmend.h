// The driver's adapter to its build of the image library: starts and stops the
// library with the driver and forwards the JPEG threads' calls.
#pragma once

class CPixmend {
public:
  CPixmend() = default;
  // The library's start count absorbs this extra stop.
  ~CPixmend();
  CPixmend(const CPixmend &) = delete;
  CPixmend &operator=(const CPixmend &) = delete;

  // Starts the library with the driver's debug level and log folder.
  bool Initialize();
  void Terminate();
};
