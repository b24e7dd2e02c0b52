// Test support: a server played by hand on loopback, for peers that misbehave in ways no
// stand-in does (a server that accepts and says nothing, one that trickles its reply).
//
//   tobrel_test::RawServer silent([](int, const std::atomic<bool>&) {});   // accepts, says nothing
//   tobrel_test::RawServer slow([](int fd, const std::atomic<bool>& stopping) {
//     tobrel_test::readHead(fd);
//     tobrel_test::sendAll(fd, "HTTP/1.1 200 OK\r\n...");
//   });
//   ... the app connects to 127.0.0.1:silent.port() ...
// Each accepted connection is handed to `serve` on the server's own thread, one at a time, and
// stays open until the server is destroyed; `stopping` turns true then, for a serve that loops.
#ifndef TOBREL_TESTS_SUPPORT_RAW_SERVER_H
#define TOBREL_TESTS_SUPPORT_RAW_SERVER_H

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace tobrel_test {

class RawServer {
 public:
  using Serve = std::function<void(int fd, const std::atomic<bool>& stopping)>;
  explicit RawServer(Serve serve);
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;
  int port() const { return port_; }
  // Connections accepted so far.
  int accepted() const { return accepted_; }

 private:
  void run();

  Serve serve_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::vector<int> clients_;  // the server thread's own until it has ended
  std::thread thread_;
};

// A listening socket on `host` (an IPv4 address) at `port` (0: a free one) with `backlog`, that
// nobody accepts on yet: the kernel completes up to backlog + 1 connects, whose requests then wait
// until it is accepted on (never, for a server that stalls). Its descriptor, the port in
// `*boundPort`; -1 with `*error` set when it cannot listen.
int listenOn(const std::string& host, int port, int backlog, int* boundPort, std::string* error);

// Sends all of `bytes`; false once the peer has gone (never SIGPIPE).
bool sendAll(int fd, const std::string& bytes);
// Reads a request's head, up to and including its empty line (a body is left unread).
void readHead(int fd);

}  // namespace tobrel_test

#endif
