// Test support: a recording HTTP listener on 127.0.0.1 (ephemeral port) for
// the usage upload.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace pmtest {

// Up to a given number of connections, one after another: records what
// arrives, then behaves as told.
class HttpRecorder {
 public:
  enum class Mode { Answer, CloseSilently, NeverAnswer, CloseAtOnce };

  explicit HttpRecorder(Mode mode, std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
                    int connections = 1)
      : mode_(mode), answer_(std::move(answer)), connections_(connections) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A small window, so that a large body cannot vanish into the buffers.
    int window = 16384;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
    listen(fd_, connections);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~HttpRecorder() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  unsigned short port() const { return port_; }
  // Waits for the serving thread; what arrived and whether anyone connected.
  const std::string &received() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return data_;
  }
  bool connected() {
    received();
    return connected_;
  }

 private:
  // Polls in short steps so that a finished test never waits long.
  bool readable(int fd, int totalMs) {
    for (int waited = 0; waited < totalMs; waited += 20) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 20) > 0) return true;
      if (stop_ && fd == fd_) return false;
    }
    return false;
  }
  static bool complete(const std::string &d) {
    const size_t end = d.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    const size_t at = d.find("Content-length: ");
    const size_t body = at == std::string::npos ? 0 : std::stoul(d.substr(at + 16));
    return d.size() >= end + 4 + body;
  }
  void serve() {
    for (int k = 0; k < connections_; ++k) serveOne();
  }
  void serveOne() {
    const size_t start = data_.size();
    if (!readable(fd_, 2000)) return;
    const int c = accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    connected_ = true;
    if (mode_ == Mode::CloseAtOnce) {
      // Closed as the body starts to arrive: the end of the stream first, so
      // that the reset of the unread data finds the client's side half-closed.
      readable(c, 2000);
      shutdown(c, SHUT_WR);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      close(c);
      return;
    }
    char buf[65536];
    while (!complete(data_.substr(start)) && readable(c, 2000)) {
      const ssize_t n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      data_.append(buf, static_cast<size_t>(n));
    }
    if (mode_ == Mode::Answer) send(c, answer_.data(), answer_.size(), MSG_NOSIGNAL);
    if (mode_ == Mode::NeverAnswer) {
      // Until the client gives up and closes.
      while (readable(c, 2000) && recv(c, buf, sizeof buf, 0) > 0) {
      }
    }
    close(c);
  }

  Mode mode_;
  std::string answer_;
  int connections_;
  int fd_ = -1;
  unsigned short port_ = 0;
  std::atomic<bool> stop_{false};
  bool connected_ = false;
  std::string data_;
  std::thread thread_;
};

}  // namespace pmtest
