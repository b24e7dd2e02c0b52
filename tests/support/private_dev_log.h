// Gives the calling process (and what it starts) a /dev/log of its own: a private mount
// namespace, a tmpfs on /dev with the usual character devices, and `socketFd` (an unbound
// AF_UNIX datagram socket) bound at /dev/log. Whoever holds the socket reads the syslog
// datagrams. Needs root. Used by syslog_capture.cc and by the benchmarks.
#ifndef TOBREL_TESTS_SUPPORT_PRIVATE_DEV_LOG_H
#define TOBREL_TESTS_SUPPORT_PRIVATE_DEV_LOG_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace tobrel_test {

bool enterPrivateDevLog(int socketFd, std::string* error);

// Starts `argv` (looked up on PATH) in a process group of its own, with its standard input the
// write end returned in `*in` and its standard output and error merged into the read end in
// `*out`; with `sink` >= 0, the program gets a private /dev/log bound to that socket first.
// Returns its pid; exits the caller with 2 when the pipes cannot be made.
pid_t startWithPrivateDevLog(const std::vector<std::string>& argv, int sink, int* in, int* out);

}  // namespace tobrel_test

#endif
