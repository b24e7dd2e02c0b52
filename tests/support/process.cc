// Process: fork/exec with pipes, a poll loop over stdout, stderr and the syslog capture, and a
// process group per child so nothing it starts outlives the test.
#include "process.h"

#include <alloca.h>
#include <dirent.h>
#include <arpa/inet.h>
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "syslog_capture.h"

namespace tobrel_test {

namespace {

// The clock is monotonic, so the timeouts built on it do not move when the wall clock is set.
long long nowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// Fields of /proc/<pid>/stat after the command name: state, ppid, pgrp.
bool readStat(pid_t pid, char* state, pid_t* ppid, pid_t* pgrp) {
  // The command name in parentheses may itself hold spaces and ')'. So the parse starts after the
  // last ')' and skips its following blank. For "7 (a) b) S 1 7 …" the fields read are state 'S',
  // ppid 1, pgrp 7.
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(file, text)) return false;
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream rest(text.substr(close + 2));
  long parent = 0, group = 0;
  rest >> *state >> parent >> group;
  *ppid = static_cast<pid_t>(parent);
  *pgrp = static_cast<pid_t>(group);
  return true;
}

// Runs in the forked child before `inChild`. setpgid(0, 0) makes the group id equal the child's
// pid, which killGroup relies on. Env entries apply in order. putenv keeps the pointer it is
// given, hence the strdup. A failed syslog setup exits with 125, apart from 127 for a failed exec.
void childSetup(const RunOptions& options, int in, int out, int err) {
  setpgid(0, 0);
  dup2(in, 0);
  dup2(out, 1);
  dup2(err, 2);
  // An abort in a child must not leave a core file behind.
  struct rlimit none = {0, 0};
  setrlimit(RLIMIT_CORE, &none);
  // launch sets SIGPIPE to ignored in the test process, and an ignored signal stays ignored across
  // exec, so the child gets the default back.
  signal(SIGPIPE, SIG_DFL);
  for (const std::string& entry : options.env) {
    if (entry.find('=') == std::string::npos) unsetenv(entry.c_str());
    else putenv(strdup(entry.c_str()));
  }
  if (options.syslog != nullptr) {
    std::string error;
    if (!options.syslog->prepareChild(&error)) {
      fprintf(stderr, "%s\n", error.c_str());
      _exit(125);
    }
  }
}

// Whether `path` is an ELF file of the same class and machine as `other`.
bool sameMachine(const char* path, const char* other) {
  // Only the first sizeof(Elf32_Ehdr) bytes are read. A shorter file, or one without the ELF
  // magic, counts as a different machine.
  Elf32_Ehdr a, b;  // class and machine sit at the same offsets in 32- and 64-bit headers
  auto head = [](const char* file, Elf32_Ehdr* h) {
    const int fd = open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool got = read(fd, h, sizeof *h) == static_cast<ssize_t>(sizeof *h);
    close(fd);
    return got && memcmp(h->e_ident, ELFMAG, SELFMAG) == 0;
  };
  return head(path, &a) && head(other, &b) && a.e_ident[EI_CLASS] == b.e_ident[EI_CLASS] &&
         a.e_machine == b.e_machine;
}

// The emulator that `program` needs, or null.
const char* emulatorFor(const char* program) {
  // /proc/self/exe is the test binary that the emulator is running. A program with the same class
  // and machine therefore needs the emulator too. Anything else, for example a host shell, runs
  // directly.
  return underEmulator() && sameMachine(program, "/proc/self/exe") ? getenv("TOBREL_EMULATOR") : nullptr;
}

}  // namespace

// alloca keeps the path free of heap allocation after a fork. Two extra slots hold the emulator
// and the final null. For {p, "-x", null}, count is 2 and args becomes {emu, p, "-x", null},
// because the loop also copies the null. A failed execv returns here with errno set.
void execProgram(char* const argv[]) {
  if (const char* emulator = emulatorFor(argv[0])) {
    size_t count = 0;
    while (argv[count] != nullptr) ++count;
    char** args = static_cast<char**>(alloca((count + 2) * sizeof(char*)));
    args[0] = const_cast<char*>(emulator);
    for (size_t i = 0; i <= count; ++i) args[i + 1] = argv[i];
    execv(emulator, args);
    return;
  }
  execv(argv[0], argv);
}

std::vector<std::string> commandFor(const std::string& program) {
  if (const char* emulator = emulatorFor(program.c_str())) return {emulator, program};
  return {program};
}

// Each word goes in single quotes, separated by blanks. For example {"/e", "/p"} gives "'/e'
// '/p'".
std::string shellCommandFor(const std::string& program) {
  std::string command;
  for (const std::string& word : commandFor(program)) command += (command.empty() ? "'" : " '") + word + "'";
  return command;
}

bool underEmulator() {
  const char* emulator = getenv("TOBREL_EMULATOR");
  return emulator != nullptr && *emulator != '\0';
}

// For example, a run killed at its timeout reads "timed out; killed by signal 9".
std::string RunResult::describe() const {
  std::ostringstream text;
  if (timedOut) text << "timed out; ";
  if (exited) text << "exit status " << exitCode;
  else text << "killed by signal " << signal;
  return text.str();
}

// With outputToFile, out[0] and err[0] stay -1, so outFd_ and errFd_ stay closed and all output
// comes through fileFd_. Every failure throws. stdio buffers are flushed before fork so that the
// child does not write them out a second time.
void Process::launch(const std::function<void()>& inChild, const RunOptions& given) {
  RunOptions options = given;
  if (options.syslog == nullptr && options.discardSyslog) {
    ownSyslog_.reset(new SyslogCapture);
    options.syslog = ownSyslog_.get();
  }
  // A child that ends early must not kill the test through a write to its closed stdin.
  signal(SIGPIPE, SIG_IGN);
  // Orphans of the child come to us, so they are reaped and never linger.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  int in[2], out[2] = {-1, -1}, err[2] = {-1, -1};
  if (pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (options.outputToFile) {
    // One open file for both streams (appending, so the child's descendants interleave rather
    // than overwrite), and a second one here to read from at our own offset. Unlinked at once:
    // nothing is left behind.
    const char* base = getenv("TMPDIR");
    std::string path = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/tobrel-output-XXXXXX";
    out[1] = mkostemp(&path[0], O_CLOEXEC | O_APPEND);
    if (out[1] < 0) throw std::runtime_error("cannot create " + path);
    fileFd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    unlink(path.c_str());
    if (fileFd_ < 0) throw std::runtime_error("cannot read " + path);
    err[1] = out[1];
  } else if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  fflush(nullptr);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    childSetup(options, in[0], out[1], err[1]);
    inChild();
    _exit(127);
  }
  // The parent and the child both call setpgid, so whichever runs first sets the group.
  setpgid(pid_, pid_);  // also here, so killGroup works before the child has run
  close(in[0]);
  close(out[1]);
  // In file mode both streams share one descriptor, which must be closed only once.
  if (err[1] != out[1]) close(err[1]);
  in_ = in[1];
  outFd_ = out[0];
  errFd_ = err[0];
  // Non-blocking reads let pumpOnce return even when poll reported a hang-up with nothing left to
  // read.
  if (outFd_ >= 0) fcntl(outFd_, F_SETFL, O_NONBLOCK);
  if (errFd_ >= 0) fcntl(errFd_, F_SETFL, O_NONBLOCK);
  syslog_ = options.syslog;
  // The stdin pipe is blocking, so launch does not return until the pipe has taken all of
  // stdinText.
  if (!options.stdinText.empty()) write(options.stdinText);
}

std::unique_ptr<Process> Process::start(const std::vector<std::string>& argv, const RunOptions& options) {
  std::unique_ptr<Process> process(new Process);
  process->launch(
      [&argv]() {
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execProgram(args.data());
        fprintf(stderr, "exec %s: %s\n", args[0], strerror(errno));
      },
      options);
  return process;
}

std::unique_ptr<Process> Process::start(const std::function<int()>& body, const RunOptions& options) {
  std::unique_ptr<Process> process(new Process);
  process->launch(
      [&body]() {
        const int status = body();
        fflush(nullptr);
        _exit(status);
      },
      options);
  return process;
}

// The group is killed even when the child has already ended, so that its descendants die too.
// Those reparented to this process are then reaped.
Process::~Process() {
  killGroup(SIGKILL);
  if (!ended_ && pid_ > 0) waitpid(pid_, &status_, 0);
  reapGroup();
  if (in_ >= 0) close(in_);
  if (outFd_ >= 0) close(outFd_);
  if (errFd_ >= 0) close(errFd_);
  if (fileFd_ >= 0) close(fileFd_);
}

// An interrupted write is retried. A failed write ends the loop, which covers a child that closed
// its stdin (EPIPE, since SIGPIPE is ignored). Nothing is written after closeStdin.
void Process::write(const std::string& text) {
  size_t done = 0;
  while (done < text.size() && in_ >= 0) {
    const ssize_t n = ::write(in_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
}

void Process::closeStdin() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

// Reading from our own file offset picks up only what was appended since the last call, up to the
// current end of file.
bool Process::readOutputFile() {
  if (fileFd_ < 0) return false;
  bool any = false;
  char buffer[65536];
  for (ssize_t n; (n = read(fileFd_, buffer, sizeof buffer)) > 0; any = true) out_.append(buffer, static_cast<size_t>(n));
  return any;
}

// In file mode the wait is 0 ms when something was just read, and at most 10 ms otherwise. With no
// pipes and no syslog, the call returns at once without sleeping.
bool Process::pumpOnce(int ms) {
  // A file never polls as "not ready": read it, and look again soon rather than block on the rest.
  const bool fromFile = readOutputFile();
  if (fileFd_ >= 0 && ms > 10) ms = fromFile ? 0 : 10;
  struct pollfd fds[3] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}, {syslog_ != nullptr ? syslog_->fd() : -1, POLLIN, 0}};
  if (fds[0].fd < 0 && fds[1].fd < 0 && fds[2].fd < 0) return fromFile;
  const int ready = poll(fds, 3, ms);
  if (ready <= 0) return fromFile;
  bool any = fromFile;
  char buffer[65536];
  // Each ready stream gets one read per call. End of file, or a real error, closes the stream and
  // marks it -1, which tells the loops above that the writers are gone.
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0 || fds[i].revents == 0) continue;
    const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
    if (n > 0) {
      (i == 0 ? out_ : err_).append(buffer, static_cast<size_t>(n));
      any = true;
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      close(fds[i].fd);
      (i == 0 ? outFd_ : errFd_) = -1;
    }
  }
  // The lines of a private, discarded capture are dropped at once so that they do not pile up.
  if (fds[2].fd >= 0 && fds[2].revents != 0) {
    syslog_->drain();
    if (ownSyslog_) ownSyslog_->clear();
    any = true;
  }
  return any;
}

// With nothing to poll, the whole remaining time is slept in one go and the output file is read
// once at the end.
void Process::pump(int ms) {
  const long long end = nowMs() + ms;
  for (long long left = ms; left > 0; left = end - nowMs()) {
    if (outFd_ < 0 && errFd_ < 0 && syslog_ == nullptr) {
      usleep(static_cast<useconds_t>(left * 1000));
      readOutputFile();
      break;
    }
    pumpOnce(static_cast<int>(left));
  }
}

bool Process::waitUntil(const std::function<bool()>& condition, int timeoutMs) {
  const long long end = nowMs() + timeoutMs;
  while (!condition()) {
    const long long left = end - nowMs();
    if (left <= 0) return false;
    // Each poll waits at most 20 ms, so the condition is checked again at least that often. The 5
    // ms sleep stops a busy loop once both pipes are closed and nothing was read.
    if (!pumpOnce(static_cast<int>(left < 20 ? left : 20)) && outFd_ < 0 && errFd_ < 0) usleep(5000);
  }
  return true;
}

// The loop keeps pumping with no wait until a call reads nothing.
std::string Process::output() {
  while (pumpOnce(0)) {
  }
  return out_ + err_;
}

bool Process::waitForOutput(const std::string& text, int timeoutMs) {
  return waitUntil([&]() { return out_.find(text) != std::string::npos || err_.find(text) != std::string::npos; },
                   timeoutMs);
}

// status_ is kept here, since a reaped child cannot be waited for a second time in wait().
bool Process::running() {
  if (!ended_ && pid_ > 0 && waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
  return !ended_;
}

// SIGTERM goes to the child alone. Its group gets SIGKILL only when `graceMs` runs out, or from
// wait() afterwards.
RunResult Process::stop(int graceMs) {
  if (running()) kill(pid_, SIGTERM);
  return wait(graceMs);
}

// The reference points at the member buffer, so each check sees what pumpOnce has appended since
// the last. In outputToFile mode err_ stays empty.
bool Process::waitFor(Stream stream, const std::string& text, int timeoutMs) {
  const std::string& buffer = stream == Stream::kOut ? out_ : err_;
  return waitUntil([&]() { return buffer.find(text) != std::string::npos; }, timeoutMs);
}

// The guard matters because kill(-pid_) with pid_ of -1 would signal process 1.
void Process::killGroup(int signal) {
  if (pid_ > 0) kill(-pid_, signal);
}

// Only reparented descendants that carry this child's group id are waited for. The blocking
// waitpid relies on the group having been killed first.
void Process::reapGroup() {
  // Descendants that were reparented to us and belong to this child's group.
  for (pid_t child : childrenOf(getpid())) {
    char state;
    pid_t ppid, pgrp;
    if (readStat(child, &state, &ppid, &pgrp) && pgrp == pid_) waitpid(child, nullptr, 0);
  }
}

// After a timeout the whole group gets SIGKILL and the child is reaped, so `status_` then holds
// that signal.
RunResult Process::wait(int timeoutMs, bool killRest) {
  RunResult result;
  const long long end = nowMs() + timeoutMs;
  while (!ended_) {
    const pid_t got = waitpid(pid_, &status_, WNOHANG);
    if (got == pid_) {
      ended_ = true;
      break;
    }
    if (nowMs() >= end) {
      result.timedOut = true;
      killGroup(SIGKILL);
      waitpid(pid_, &status_, 0);
      ended_ = true;
      break;
    }
    if (!pumpOnce(10) && outFd_ < 0 && errFd_ < 0) usleep(5000);
  }
  if (killRest) {
    killGroup(SIGKILL);
    reapGroup();
    // Every writer is gone now: read to the end of both pipes.
    const long long drainEnd = nowMs() + 5000;
    while ((outFd_ >= 0 || errFd_ >= 0) && nowMs() < drainEnd) pumpOnce(50);
  } else {
    pump(0);
  }
  readOutputFile();
  if (syslog_ != nullptr) syslog_->drain();
  result.out = out_;
  result.err = err_;
  if (WIFEXITED(status_)) {
    result.exited = true;
    result.exitCode = WEXITSTATUS(status_);
  } else if (WIFSIGNALED(status_)) {
    result.signal = WTERMSIG(status_);
  }
  return result;
}

// Stdin is closed before waiting, so a child that reads its input to the end sees end of file.
RunResult runProgram(const std::vector<std::string>& argv, const RunOptions& options) {
  auto process = Process::start(argv, options);
  if (options.closeStdin) process->closeStdin();
  return process->wait(options.timeoutMs);
}

RunResult runFunction(const std::function<int()>& body, const RunOptions& options) {
  auto process = Process::start(body, options);
  if (options.closeStdin) process->closeStdin();
  return process->wait(options.timeoutMs);
}

// childrenOf reads the children list of every thread of `parent`, since each thread keeps its own.
std::vector<pid_t> childrenOf(pid_t parent) {
  // Every thread keeps its own list; a child's parent is the thread that forked it.
  std::vector<pid_t> found;
  DIR* tasks = opendir(("/proc/" + std::to_string(parent) + "/task").c_str());
  if (tasks == nullptr) return found;
  while (struct dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream list("/proc/" + std::to_string(parent) + "/task/" + entry->d_name + "/children");
    for (long pid; list >> pid;) found.push_back(static_cast<pid_t>(pid));
  }
  closedir(tasks);
  return found;
}

// In file mode stdout and stderr land in r.out in the order they were written.
std::string runShell(const std::string& command, int* status) {
  RunOptions options;
  options.outputToFile = true;
  options.timeoutMs = 120000;  // slow under a sanitizer on a loaded machine
  const RunResult r = runProgram({"/bin/sh", "-c", command}, options);
  if (status != nullptr) *status = r.exited ? r.exitCode : -1;
  return r.out;
}

bool isRunning(pid_t pid) {
  char state;
  pid_t ppid, pgrp;
  // 'Z' is a zombie and 'X' a dead process, so neither counts as running.
  return readStat(pid, &state, &ppid, &pgrp) && state != 'Z' && state != 'X';
}

std::vector<pid_t> groupMembers(pid_t pgrp) {
  std::vector<pid_t> members;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return members;
  while (const dirent* entry = readdir(proc)) {
    char* end = nullptr;
    const long pid = strtol(entry->d_name, &end, 10);
    // Entries of /proc that are not all digits, such as "self", are skipped.
    if (*end != '\0' || pid <= 0) continue;
    char state;
    pid_t ppid, group;
    if (readStat(static_cast<pid_t>(pid), &state, &ppid, &group) && group == pgrp &&
        state != 'Z' && state != 'X')
      members.push_back(static_cast<pid_t>(pid));
  }
  closedir(proc);
  return members;
}

char processState(pid_t pid) {
  char state;
  pid_t ppid, pgrp;
  return readStat(pid, &state, &ppid, &pgrp) ? state : '\0';
}

std::string statusField(pid_t pid, const std::string& name) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  // A line such as "Threads:\t4" gives key "Threads:" and rest "\t4", so the returned value is
  // "4".
  for (std::string key, value; status >> key && std::getline(status, value);) {
    if (key != name + ":") continue;
    const size_t at = value.find_first_not_of(" \t");
    return at == std::string::npos ? "" : value.substr(at);
  }
  return "";
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) result.push_back(line);
  return result;
}

int countOf(const std::string& text, const std::string& needle) {
  int n = 0;
  // The search resumes after each match, so "aaaa" holds "aa" twice, not three times.
  for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + needle.size())) ++n;
  return n;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a `to` that contains `from` is not replaced
  // again. For example, "a" with "a" replaced by "aa" gives "aa".
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Each of the timeoutMs rounds sleeps 1 ms after a failed check. One more check after the loop
// catches a condition that turned true during the last sleep.
bool eventually(const std::function<bool()>& condition, int timeoutMs) {
  for (int i = 0; i < timeoutMs; ++i) {
    if (condition()) return true;
    usleep(1000);
  }
  return condition();
}

int unreadBytes(int fd) {
  int n = -1;
  return ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

int connectLoopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The first field of /proc/<id>/syscall is the number of the call the thread is blocked in.
// "running" or an unreadable file gives false. Under the emulator the kernel sees the emulator's
// host-side call, hence the separate number.
bool blockedInRecv(pid_t id) {
  std::ifstream state("/proc/" + std::to_string(id) + "/syscall");
  long number = -1;
  if (!(state >> number)) return false;
#ifdef TOBREL_EMULATOR_RECVFROM
  if (underEmulator()) return number == TOBREL_EMULATOR_RECVFROM;
#endif
#ifdef SYS_recv
  if (number == SYS_recv) return true;  // 32-bit ARM's recv() has a call of its own
#endif
  return number == SYS_recvfrom;
}

std::string repeat(const std::string& text, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += text;
  return out;
}

}  // namespace tobrel_test
