// The scan-link front door: USB transfers framed in 52-byte request and reply headers over TCP.
#pragma once
#include <cstdint>
#include <string>

#include "device.h"

namespace qvemu {

constexpr size_t kLinkHeader = 52;

// Listens on 127.0.0.1.
class LinkListener {
 public:
  LinkListener() = default;
  ~LinkListener();
  LinkListener(const LinkListener&) = delete;
  LinkListener& operator=(const LinkListener&) = delete;
  // port 0 picks a free port.
  bool open(uint16_t port, std::string* err);
  uint16_t port() const { return port_; }
  // Waits at most timeout_ms for a connection; the accepted socket or -1.
  int accept_one(int timeout_ms);

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// Serves one connection until the peer closes it or goes quiet for idle_ms; closes fd.
// Returns false when the peer broke the protocol.
bool serve_link_connection(int fd, Device& dev, int idle_ms);

}  // namespace qvemu
