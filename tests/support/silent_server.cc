// A listener that answers no connect (see silent_server.h).
#include "silent_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "raw_server.h"

namespace {

// Polls `fd` for `events` within `ms`; the events seen, 0 when none came in time.
short waitFor(int fd, short events, int ms) {
  struct pollfd ready = {fd, events, 0};
  for (;;) {
    const int r = poll(&ready, 1, ms);
    if (r < 0 && errno == EINTR) continue;
    return r > 0 ? ready.revents : 0;
  }
}

}  // namespace

namespace tobrel_test {

SilentServer::SilentServer(const std::string &host, int port) {
  // A backlog of 0 queues one established connection; with that one waiting, the queue is full.
  listener_ = listenOn(host, port, 0, &port_, &error_);
  if (listener_ < 0) return;
  struct sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port_));
  inet_pton(AF_INET, host.c_str(), &address.sin_addr);
  filler_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (filler_ < 0 ||
      (connect(filler_, reinterpret_cast<struct sockaddr *>(&address), sizeof address) != 0 &&
       errno != EINPROGRESS)) {
    error_ = std::string("cannot connect the filler: ") + strerror(errno);
    return;
  }
  int failure = 0;
  socklen_t size = sizeof failure;
  if ((waitFor(filler_, POLLOUT, 10000) & POLLOUT) == 0 ||
      getsockopt(filler_, SOL_SOCKET, SO_ERROR, &failure, &size) != 0 || failure != 0) {
    error_ = std::string("the filler was not queued: ") + strerror(failure);
    return;
  }
  // Check the effect that the server is for: one more connect must go unanswered.
  const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  const bool pending =
      probe >= 0 &&
      connect(probe, reinterpret_cast<struct sockaddr *>(&address), sizeof address) != 0 &&
      errno == EINPROGRESS && waitFor(probe, POLLOUT, 200) == 0;
  if (probe >= 0) close(probe);
  if (!pending) error_ = "a connect to " + host + ":" + std::to_string(port_) + " was answered";
}

SilentServer::~SilentServer() {
  if (filler_ >= 0) close(filler_);
  if (listener_ >= 0) close(listener_);
}

SilentServers silentServersOnOnePort() {
  SilentServers servers;
  // The port free at the first address may be taken at the second: another one, then.
  for (int tries = 0; tries < 20 && !(servers.second && servers.second->ok()); ++tries) {
    servers.first = std::make_unique<SilentServer>("127.0.0.1");
    if (!servers.first->ok()) break;
    servers.second = std::make_unique<SilentServer>("127.0.0.2", servers.first->port());
  }
  return servers;
}

std::string SilentServers::error() const {
  if (!first || !first->ok()) return first ? first->error() : "no server made";
  return second ? second->error() : "no second server made";
}

}  // namespace tobrel_test
