// How long the voice daemon holds its other clients, in two situations that used to freeze it:
//  1. a recognition start towards two servers that do not answer (their packets dropped, as a
//     listener whose accept queue is full drops a new connection's SYN): the start's own time and
//     the wait of another client's asr_stop sent while the daemon is connecting;
//  2. a 200 kB tts_speak while the daemon's standard output goes to a 115,200-baud console (a
//     pipe read at 11,520 bytes a second, 10 bits a byte, by a paced reader): the wait of another
//     client's asr_stop sent once the text's echo has begun to arrive.
// The daemon runs on a private bus with its policy, its syslog in a private sink when the
// machine allows one (root), and with the device's default times (no test seam is set).
// Usage: voice_stall_bench [path-to-voice]   (another build's daemon, for a before/after)
#include <fcntl.h>
#include <gio/gio.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "private_bus.h"
#include "process.h"
#include "silent_server.h"
#include "syslog_capture.h"
#include "temp_dir.h"

namespace {

constexpr double kConsoleBytesPerSecond = 115200 / 10.0;
constexpr size_t kSpeechBytes = 200 * 1000;

const char kService[] = "com.helvorand.tobrel.Voice";
const char kPath[] = "/com/helvorand/tobrel/Voice";
const char kInterface[] = "com.helvorand.tobrel.TobrelInterface";

double nowSeconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

[[noreturn]] void fail(const std::string &why) {
  fprintf(stderr, "voice_stall_bench: %s\n", why.c_str());
  exit(1);
}

GDBusConnection *connectClient(const std::string &address) {
  GDBusConnection *c = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (c == nullptr) fail("cannot connect to the private bus");
  return c;
}

// One call without a time limit: its duration in seconds; `answered` tells a method return from
// an error reply.
double timedCall(GDBusConnection *c, const char *method, GVariant *args, bool *answered) {
  const double start = nowSeconds();
  GVariant *r = g_dbus_connection_call_sync(c, kService, kPath, kInterface, method, args, nullptr,
                                            G_DBUS_CALL_FLAGS_NONE, G_MAXINT, nullptr, nullptr);
  const double took = nowSeconds() - start;
  if (answered != nullptr) *answered = r != nullptr;
  if (r != nullptr) g_variant_unref(r);
  return took;
}

bool ownsName(GDBusConnection *c) {
  GVariant *r = g_dbus_connection_call_sync(
      c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", kService), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      nullptr);
  gboolean owned = FALSE;
  if (r != nullptr) {
    g_variant_get(r, "(b)", &owned);
    g_variant_unref(r);
  }
  return owned;
}

bool waitUntil(const std::function<bool()> &condition, double seconds) {
  const double end = nowSeconds() + seconds;
  while (!condition()) {
    if (nowSeconds() > end) return false;
    usleep(1000);
  }
  return true;
}

// The daemon with this bus and conf; its syslog in a sink of ours when the machine allows one
// (without a syslog daemon its lines would go to the console).
tobrel_test::RunOptions daemonOptions(const tobrel::test::PrivateBus &bus, const std::string &conf) {
  tobrel_test::RunOptions options;
  options.env = {"DBUS_SYSTEM_BUS_ADDRESS=" + bus.address(), "TOBREL_VOICE_CONF=" + conf,
                 "TOBREL_DEBUG", "G_DEBUG"};
  options.outputToFile = true;
  options.discardSyslog = tobrel_test::SyslogCapture::available();
  options.closeStdin = false;
  return options;
}

void waitForName(GDBusConnection *c, tobrel_test::Process &daemon) {
  if (!waitUntil([&] { return !daemon.running() || ownsName(c); }, 30) || !daemon.running())
    fail("the daemon did not take its name:\n" + daemon.output());
}

void twoSilentServers(const std::string &voice) {
  const tobrel_test::SilentServers silent = tobrel_test::silentServersOnOnePort();
  if (!silent.ok()) fail(silent.error());
  tobrel::test::PrivateBus bus({VOICE_POLICY_FILE});
  if (!bus.ok()) fail(bus.error());
  tobrel_test::TempDir dir;
  const std::string conf = dir.path() + "/voice.conf";
  tobrel_test::writeFile(conf, "[tts]\n\n[asr]\nport=" + std::to_string(silent.port()) +
                                   "\nnbserver=2\nserver0=127.0.0.1\nserver1=127.0.0.2\n");
  auto daemon = tobrel_test::Process::start({voice}, daemonOptions(bus, conf));
  GDBusConnection *starter = connectClient(bus.address());
  GDBusConnection *other = connectClient(bus.address());
  waitForName(other, *daemon);

  bool startAnswered = true;
  double startTook = 0;
  std::thread start([&] {
    startTook = timedCall(starter, "asr_start_string", g_variant_new("(sssi)", "u", "a", "fr", 0),
                          &startAnswered);
  });
  if (!daemon->waitForOutput("try connection 1/2", 10000)) fail("no connect:\n" + daemon->output());
  bool stopAnswered = false;
  const double otherTook =
      timedCall(other, "asr_stop", g_variant_new("(si)", "any", 0), &stopAnswered);
  start.join();
  printf("start towards two servers that do not answer: %.2f s (%s)\n", startTook,
         startAnswered ? "accepted" : "error reply");
  printf("  another client's asr_stop, sent once the first connect had begun: waited %.2f s%s\n",
         otherTook, stopAnswered ? "" : " (no answer)");
  const std::string out = daemon->output();
  printf("  connects that failed: %d (\"Connection timed out\": %d)\n",
         tobrel_test::countOf(out, "connect failed on"),
         tobrel_test::countOf(out, "Connection timed out"));
  g_object_unref(starter);
  g_object_unref(other);
}

// Reads `fd` at the console's pace: a credit of bytes that grows with time, capped at a small
// hardware queue, so that idle time is not saved up for a burst.
class ConsoleReader {
 public:
  explicit ConsoleReader(int fd) : fd_(fd), thread_([this] { run(); }) {}
  ~ConsoleReader() {
    stop_ = true;
    thread_.join();
  }
  std::string text() {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }
  // When the whole of `needle` had first arrived (monotonic seconds); 0 while it has not.
  double arrival(const std::string &needle) {
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t at = text_.find(needle);
    return at == std::string::npos ? 0 : arrivalLocked(at + needle.size() - 1);
  }
  // When the byte at `offset` arrived; 0 while it has not.
  double arrivalOf(size_t offset) {
    std::lock_guard<std::mutex> lock(mutex_);
    return arrivalLocked(offset);
  }

 private:
  void run() {
    double credit = 0, last = nowSeconds();
    char buffer[4096];
    while (!stop_) {
      usleep(1000);
      const double now = nowSeconds();
      credit = std::min(credit + (now - last) * kConsoleBytesPerSecond, 256.0);
      last = now;
      const size_t want = std::min(sizeof buffer, static_cast<size_t>(credit));
      if (want == 0) continue;
      const ssize_t n = read(fd_, buffer, want);
      if (n <= 0) continue;
      credit -= static_cast<double>(n);
      std::lock_guard<std::mutex> lock(mutex_);
      text_.append(buffer, static_cast<size_t>(n));
      arrivals_.emplace_back(text_.size(), now);
    }
  }
  double arrivalLocked(size_t offset) const {
    for (const auto &a : arrivals_)
      if (offset < a.first) return a.second;
    return 0;
  }
  int fd_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string text_;
  std::vector<std::pair<size_t, double>> arrivals_;  // text size after each read, and when
  std::thread thread_;
};

void speechBehindASlowConsole(const std::string &voice) {
  tobrel::test::PrivateBus bus({VOICE_POLICY_FILE});
  if (!bus.ok()) fail(bus.error());
  tobrel_test::TempDir dir;
  const std::string conf = dir.path() + "/voice.conf";
  // The speech web service refuses at once and the player is a stand-in: only the log counts.
  tobrel_test::writeFile(conf, "[tts]\nfr=http://127.0.0.1:1/fr\n\n[asr]\nport=1\nnbserver=1\n"
                               "server0=127.0.0.1\n");
  tobrel_test::RunOptions options = daemonOptions(bus, conf);
  options.env.push_back("PATH=" + std::string(TTS_STUB_BIN) + ":" + getenv("PATH"));
  options.env.push_back("TTS_STUB_DIR=" + dir.path());
  int console[2];
  if (pipe2(console, O_CLOEXEC) != 0) fail("pipe failed");
  fcntl(console[0], F_SETFL, O_NONBLOCK);
  ConsoleReader reader(console[0]);
  auto daemon = tobrel_test::Process::start(
      [&] {
        dup2(console[1], 1);
        std::vector<char *> argv = {const_cast<char *>(voice.c_str()), nullptr};
        tobrel_test::execProgram(argv.data());
        return 127;
      },
      options);
  close(console[1]);
  GDBusConnection *speaker = connectClient(bus.address());
  GDBusConnection *other = connectClient(bus.address());
  waitForName(other, *daemon);
  // Start-up lines first, so that the console is idle when the text comes.
  waitUntil([&] { return tobrel_test::unreadBytes(console[0]) == 0; }, 10);

  const std::string text = tobrel_test::repeat("0123456789", kSpeechBytes / 10);
  bool speakAnswered = false;
  double speakTook = 0;
  std::thread speak([&] {
    speakTook = timedCall(speaker, "tts_speak",
                          g_variant_new("(sssi)", "id", text.c_str(), "fr", 0), &speakAnswered);
  });
  if (!waitUntil([&] { return reader.arrival("SPEAK : ") != 0; }, 30))
    fail("no SPEAK line on standard output");
  const double begun = reader.arrival("SPEAK : ");
  bool stopAnswered = false;
  const double otherTook =
      timedCall(other, "asr_stop", g_variant_new("(si)", "any", 0), &stopAnswered);
  speak.join();
  waitUntil([&] { return reader.arrival("TTS FORK") != 0; }, 60);
  const std::string seen = reader.text();
  const size_t at = seen.find("SPEAK : ");
  const size_t end = seen.find('\n', at);
  if (end == std::string::npos) fail("the SPEAK line did not end");
  printf("tts_speak of %zu bytes with standard output on a %.0f-byte/s reader: %.2f s (%s)\n",
         text.size(), kConsoleBytesPerSecond, speakTook, speakAnswered ? "accepted" : "error reply");
  printf("  its echo: %zu bytes, through the reader %.2f s after its first byte\n", end - at,
         reader.arrivalOf(end) - begun);
  printf("  another client's asr_stop, sent once the echo had begun: waited %.2f s%s\n", otherTook,
         stopAnswered ? "" : " (no answer)");
  g_object_unref(speaker);
  g_object_unref(other);
}

}  // namespace

int main(int argc, char **argv) {
  const std::string voice = argc > 1 ? argv[1] : VOICE_BINARY;
  printf("voice: %s\n", voice.c_str());
  twoSilentServers(voice);
  speechBehindASlowConsole(voice);
  return 0;
}
