// enterPrivateDevLog: unshare, a private tmpfs /dev, and a socket bound at /dev/log.
#include "private_dev_log.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sched.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace tobrel_test {

// Each step depends on the one before it: the tmpfs can only go on /dev once the namespace is
// unshared and made private, and the socket can only be bound once the empty tmpfs is there. The
// first failing step stops the rest and leaves the namespace half set up. `*error` names that step
// and carries its errno text.
bool enterPrivateDevLog(int socketFd, std::string* error) {
  // `fail` reads errno when it is called, so it must run right after the failing call, before
  // anything else can change errno.
  auto fail = [error](const char* what) {
    *error = std::string("private /dev/log: ") + what + ": " + strerror(errno);
    return false;
  };
  if (unshare(CLONE_NEWNS) != 0) return fail("unshare");
  // Private first, or the tmpfs below would propagate to the machine's /dev.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return fail("make / private");
  if (mount("tmpfs", "/dev", "tmpfs", MS_NOSUID | MS_NOEXEC, "mode=0755") != 0) return fail("mount /dev");
  struct Node {
    const char* path;
    unsigned major, minor;
  };
  // The fresh tmpfs hides every node of the old /dev, so the usual character devices are made
  // again, each readable and writable by all. Any one that cannot be made stops the setup.
  const Node nodes[] = {{"/dev/null", 1, 3}, {"/dev/zero", 1, 5}, {"/dev/full", 1, 7},
                        {"/dev/random", 1, 8}, {"/dev/urandom", 1, 9}, {"/dev/tty", 5, 0}};
  for (const Node& node : nodes) {
    if (mknod(node.path, S_IFCHR | 0666, makedev(node.major, node.minor)) != 0) return fail(node.path);
  }
  // The path is free because the tmpfs above is empty, so bind() creates the socket file there.
  // The chmod lets any user write syslog datagrams to it; its result is not checked.
  struct sockaddr_un address;
  memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  strcpy(address.sun_path, "/dev/log");
  if (bind(socketFd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) return fail("bind /dev/log");
  chmod("/dev/log", 0666);
  return true;
}

// Both pipes are close-on-exec. The dup2 copies on 0, 1 and 2 survive the exec, and every other
// copy in the child goes away with it. A failed private /dev/log is reported on the caller's
// stderr, before the dup2 calls, and the program still runs.
pid_t startWithPrivateDevLog(const std::vector<std::string>& argv, int sink, int* in, int* out) {
  int input[2], output[2];
  if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) exit(2);
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    std::string error;
    if (sink >= 0 && !enterPrivateDevLog(sink, &error)) fprintf(stderr, "%s\n", error.c_str());
    dup2(input[0], 0);
    dup2(output[1], 1);
    dup2(output[1], 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // This is reached only when execvp fails. _exit skips the stdio flush and exit handlers copied
    // from the parent.
    _exit(127);
  }
  // Also here, so that the caller may signal the group at once.
  if (pid > 0) setpgid(pid, pid);
  // The parent drops the child's ends, so that reading `*out` sees end of file once the child and
  // all its descendants have closed theirs.
  close(input[0]);
  close(output[1]);
  *in = input[1];
  *out = output[0];
  return pid;
}

}  // namespace tobrel_test
