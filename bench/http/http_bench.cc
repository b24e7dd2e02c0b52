// The web client under servers that stall or expand, measured on a real app child of the
// launcher:
//   - silent-get, silent-post: the time from the launch request until the app's request to a
//     server that accepts and then says nothing returns, or "still waiting" at the cap;
//   - gzip: the peak resident size of an app whose request is answered with 256 MiB of zeros
//     gzip-compressed (about 261 KB on the wire) as "Transfer-Encoding: gzip, chunked", what the
//     script got back and how long it took.
// The launcher logs to a private /dev/log sink (needs root; without one LOG_CONS sends every line
// to the console). The app's peak size comes from its rusage: this process is a child subreaper,
// and the launcher ends after the one request, so the app is reaped here.
//
//   tobrelvm_http_bench [--tobrelvm PATH] [--cap SECONDS] [silent-get|silent-post|gzip]...
//   (defaults: the built tobrelvm, a cap of 120 s, all three cases)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <fstream>
#include <string>
#include <vector>

#include "private_dev_log.h"
#include "raw_server.h"

namespace {

double nowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// `size` zero bytes, gzip-compressed at the highest level.
std::string gzipOfZeros(size_t size) {
  z_stream stream{};
  if (deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) exit(2);
  const std::vector<unsigned char> zeros(1 << 20, 0);
  std::string out;
  std::vector<unsigned char> piece(1 << 16);
  for (size_t left = size;;) {
    const size_t now = std::min(left, zeros.size());
    stream.next_in = const_cast<unsigned char*>(zeros.data());
    stream.avail_in = static_cast<uInt>(now);
    left -= now;
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    int result;
    do {
      stream.next_out = piece.data();
      stream.avail_out = static_cast<uInt>(piece.size());
      result = deflate(&stream, flush);
      out.append(reinterpret_cast<char*>(piece.data()), piece.size() - stream.avail_out);
    } while (stream.avail_out == 0);
    if (result == Z_STREAM_END) break;
  }
  deflateEnd(&stream);
  return out;
}

struct Outcome {
  bool answered = false;  // the app logged its "done" line before the cap
  double ms = 0;          // from the launch request to that line (or to the cap)
  std::string line;       // the "done" line
  long peakKb = -1;       // the app's peak resident size
};

// Runs `app` of `apps` through the launcher at `tobrelvm` until its "JSLOG: done" line or the cap.
Outcome runApp(const std::string& tobrelvm, const std::string& apps, const std::string& app, double capMs) {
  const int sink = geteuid() == 0 ? socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0) : -1;
  int in = -1, out = -1;
  const pid_t launcher =
      tobrel_test::startWithPrivateDevLog({tobrelvm, "--debug=5", "--app_folder=" + apps}, sink, &in, &out);
  const double start = nowMs();
  // One request, then the empty line that ends the launcher: the app is left to this process.
  const std::string request = app + " PLAIN bench\n\n";
  if (write(in, request.data(), request.size()) != static_cast<ssize_t>(request.size())) exit(2);
  Outcome outcome;
  std::string pending;
  for (bool open = true; open && !outcome.answered;) {
    const double left = start + capMs - nowMs();
    if (left <= 0) break;
    pollfd fds[2] = {{out, POLLIN, 0}, {sink, POLLIN, 0}};
    if (poll(fds, 2, static_cast<int>(std::min(left, 1000.0))) <= 0) continue;
    char buffer[65536];
    while (sink >= 0 && recv(sink, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
    if (fds[0].revents == 0) continue;
    const ssize_t n = read(out, buffer, sizeof buffer);
    if (n <= 0) open = false;
    if (n > 0) pending.append(buffer, static_cast<size_t>(n));
    for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
      const std::string line = pending.substr(0, nl);
      if (line.find("JSLOG: done") != std::string::npos) {
        outcome.answered = true;
        outcome.line = line.substr(line.find("JSLOG: ") + 7);
      }
    }
  }
  outcome.ms = nowMs() - start;
  if (!outcome.answered) kill(-launcher, SIGKILL);
  // The launcher and the app (reparented here): the app's rusage is the one that is not the
  // launcher's.
  for (;;) {
    int status;
    struct rusage usage;
    const pid_t pid = wait4(-1, &status, 0, &usage);
    if (pid < 0) break;
    if (pid != launcher) outcome.peakKb = usage.ru_maxrss;
  }
  close(in);
  close(out);
  if (sink >= 0) close(sink);
  return outcome;
}

void writeFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

void writeApp(const std::string& apps, const std::string& name, const std::string& mainJs) {
  mkdir((apps + "/" + name).c_str(), 0755);
  writeFile(apps + "/" + name + "/descriptor.xml",
            "<descriptor><accesses><access>http</access></accesses></descriptor>\n");
  writeFile(apps + "/" + name + "/main.js", mainJs);
}

}  // namespace

int main(int argc, char** argv) {
  std::string tobrelvm = TOBRELVM_PATH;
  double capMs = 120000;
  std::vector<std::string> cases;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--tobrelvm" && i + 1 < argc) {
      tobrelvm = argv[++i];
    } else if (arg == "--cap" && i + 1 < argc) {
      capMs = atof(argv[++i]) * 1000;
    } else if (arg == "silent-get" || arg == "silent-post" || arg == "gzip") {
      cases.push_back(arg);
    } else {
      fprintf(stderr, "usage: %s [--tobrelvm PATH] [--cap SECONDS] [silent-get|silent-post|gzip]...\n", argv[0]);
      return 2;
    }
  }
  if (cases.empty()) cases = {"silent-get", "silent-post", "gzip"};
  signal(SIGPIPE, SIG_IGN);
  prctl(PR_SET_CHILD_SUBREAPER, 1);

  char folder[] = "/tmp/tobrelvm-http-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 2;
  const std::string apps = folder;

  tobrel_test::RawServer silent([](int, const std::atomic<bool>&) {});
  const std::string gzip = gzipOfZeros(size_t{256} << 20);
  tobrel_test::RawServer expanding([&gzip](int fd, const std::atomic<bool>&) {
    tobrel_test::readHead(fd);
    if (!tobrel_test::sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: gzip, chunked\r\n"
                                  "Connection: close\r\n\r\n"))
      return;
    for (size_t at = 0; at < gzip.size(); at += 16384) {
      const size_t n = std::min<size_t>(16384, gzip.size() - at);
      char size[32];
      snprintf(size, sizeof size, "%zx\r\n", n);
      if (!tobrel_test::sendAll(fd, size + gzip.substr(at, n) + "\r\n")) return;
    }
    tobrel_test::sendAll(fd, "0\r\n\r\n");
    shutdown(fd, SHUT_WR);
  });
  const std::string timed =
      "var start = Date.now();\n"
      "var r = REQUEST;\n"
      "log('done in ' + (Date.now() - start) + ' ms: ' + r.length + ' characters' +"
      " (r.length <= 20 ? ' ' + JSON.stringify(r) : ''));\n"
      "exit();\n";
  auto appFor = [&timed](const std::string& request) {
    std::string js = timed;
    js.replace(js.find("REQUEST"), 7, request);
    return js;
  };
  const std::string silentUrl = "'http://127.0.0.1:" + std::to_string(silent.port()) + "/'";
  writeApp(apps, "silentget", appFor("http.get(" + silentUrl + ")"));
  writeApp(apps, "silentpost", appFor("http.post(" + silentUrl + ", {a: '1'})"));
  writeApp(apps, "gzip", appFor("http.get('http://127.0.0.1:" + std::to_string(expanding.port()) + "/')"));

  printf("TobrelVM: %s\n", tobrelvm.c_str());
  printf("  (syslog: %s)\n", geteuid() == 0 ? "private /dev/log sink" : "none: lines go to the console");
  for (const std::string& name : cases) {
    if (name == "gzip") {
      printf("gzip reply: %zu bytes on the wire (256 MiB of zeros, \"Transfer-Encoding: gzip, chunked\")\n",
             gzip.size());
      const Outcome o = runApp(tobrelvm, apps, "gzip", capMs);
      if (o.answered)
        printf("  %s; app peak RSS %ld kB (%.1f MB)\n", o.line.c_str(), o.peakKb, o.peakKb / 1024.0);
      else
        printf("  no answer within %.0f s; app peak RSS %ld kB\n", capMs / 1000, o.peakKb);
      continue;
    }
    const Outcome o = runApp(tobrelvm, apps, name == "silent-get" ? "silentget" : "silentpost", capMs);
    printf("%s on a server that accepts and says nothing: ", name.c_str());
    if (o.answered)
      printf("returned after %.1f s (%s)\n", o.ms / 1000, o.line.c_str());
    else
      printf("still waiting at %.0f s (the app was killed)\n", o.ms / 1000);
  }
  for (const char* app : {"silentget", "silentpost", "gzip"}) {
    for (const char* file : {"main.js", "descriptor.xml"}) unlink((apps + "/" + app + "/" + file).c_str());
    rmdir((apps + "/" + app).c_str());
  }
  rmdir(apps.c_str());
  return 0;
}
