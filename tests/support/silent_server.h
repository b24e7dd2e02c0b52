// Test support: a server that does not answer a connect. A listener whose one-place accept queue
// is held full by a connection of its own that it never accepts, so that the kernel drops the SYN
// of any further connect, as it is on the way to a host whose packets are lost. Such a connect
// neither succeeds nor fails until the client gives up.
#ifndef TOBREL_TESTS_SUPPORT_SILENT_SERVER_H
#define TOBREL_TESTS_SUPPORT_SILENT_SERVER_H

#include <memory>
#include <string>

namespace tobrel_test {

class SilentServer {
 public:
  // Listens on `host` (an IPv4 address) at `port`, or at a free port for 0.
  explicit SilentServer(const std::string &host, int port = 0);
  ~SilentServer();
  SilentServer(const SilentServer &) = delete;
  SilentServer &operator=(const SilentServer &) = delete;

  // Whether the listener is up and its queue full; why not, otherwise.
  bool ok() const { return error_.empty(); }
  const std::string &error() const { return error_; }
  int port() const { return port_; }

 private:
  int listener_ = -1;
  int filler_ = -1;
  int port_ = 0;
  std::string error_;
};

// Two such servers at 127.0.0.1 and 127.0.0.2 on one port, as voice.conf gives every server the
// same port.
struct SilentServers {
  std::unique_ptr<SilentServer> first, second;
  bool ok() const { return first && first->ok() && second && second->ok(); }
  std::string error() const;
  int port() const { return first->port(); }
};
SilentServers silentServersOnOnePort();

}  // namespace tobrel_test

#endif
