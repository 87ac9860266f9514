// Test helper: the link front door on a thread, serving connections until stopped.
#pragma once
#include <atomic>
#include <memory>
#include <thread>

#include "link_server.h"

namespace qvemu {

class ServerThread {
 public:
  explicit ServerThread(const Scenario& s) : dev_(std::make_unique<Device>(s)) {}
  ~ServerThread() { stop(); }
  bool start() {
    std::string err;
    // Opened before the thread starts, so port() can be used as soon as start() returns true.
    if (!listener_.open(0, &err)) return false;
    thread_ = std::thread([this] {
      while (!stop_) {
        int fd = listener_.accept_one(100);
        if (fd >= 0) serve_link_connection(fd, *dev_, 10000);
      }
    });
    return true;
  }
  void stop() {
    // The flag must be set before the join, or the loop would not end. The joinable check lets the
    // destructor call this again after an explicit stop, and the join ends the thread before the
    // device and listener it uses are destroyed.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  uint16_t port() const { return listener_.port(); }
  Device& device() { return *dev_; }

 private:
  std::unique_ptr<Device> dev_;
  LinkListener listener_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

}  // namespace qvemu
