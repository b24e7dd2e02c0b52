// RawServer: a loopback listener and one thread that accepts and serves.
#include "raw_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tobrel_test {

RawServer::RawServer(Serve serve) : serve_(std::move(serve)) {
  std::string error;
  listener_ = listenOn("127.0.0.1", 0, 4, &port_, &error);
  if (listener_ < 0) {
    fprintf(stderr, "RawServer: %s\n", error.c_str());
    abort();
  }
  // The thread starts only after listener_ and port_ are set, so run() never polls an unset
  // descriptor.
  thread_ = std::thread([this] { run(); });
}

RawServer::~RawServer() {
  // Set before the join so run() leaves its loop within one 20 ms poll, and so a serve that loops
  // on `stopping` can return.
  stopping_ = true;
  thread_.join();
  // Closed only after the join, because clients_ belongs to the server thread until that thread
  // has ended.
  for (int fd : clients_) close(fd);
  close(listener_);
}

void RawServer::run() {
  while (!stopping_) {
    pollfd entry = {listener_, POLLIN, 0};
    // The 20 ms timeout bounds how long the destructor waits. A timeout or an interrupted poll
    // just rechecks stopping_.
    if (poll(&entry, 1, 20) != 1) continue;
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // The descriptor is kept rather than closed, so each connection stays open after serve
    // returns, until the destructor closes it.
    clients_.push_back(fd);
    ++accepted_;
    // Serve runs on this thread, so a second connection waits in the backlog until the first serve
    // returns.
    serve_(fd, stopping_);
  }
}

int listenOn(const std::string& host, int port, int backlog, int* boundPort, std::string* error) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  socklen_t length = sizeof address;
  // The calls short-circuit in order, so errno comes from the first one that failed. getsockname
  // reads back the port the kernel chose when `port` is 0.
  if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1 || fd < 0 ||
      bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, backlog) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    *error = "cannot listen on " + host + ":" + std::to_string(port) + ": " + strerror(errno);
    // The socket is closed on any failure after it was made, so a -1 return leaves no descriptor
    // open.
    if (fd >= 0) close(fd);
    return -1;
  }
  *boundPort = ntohs(address.sin_port);
  return fd;
}

bool sendAll(int fd, const std::string& bytes) {
  for (size_t done = 0; done < bytes.size();) {
    // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE. A
    // partial send only advances `done`.
    const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Reads one byte at a time so that nothing past the empty line is taken from the socket. It also
// stops at end of input or on an error, and the head read is discarded.
void readHead(int fd) {
  std::string head;
  char byte;
  while (head.find("\r\n\r\n") == std::string::npos && read(fd, &byte, 1) == 1) head += byte;
}

}  // namespace tobrel_test
