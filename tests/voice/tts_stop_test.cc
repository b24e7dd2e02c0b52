// The stop of an utterance, in-process over the daemon's own library: which processes it signals.
// kill() is replaced in this program by one that records the calls made while a stop runs, so
// that a signal sent to a pid that is no longer the child's shows even when no process has
// taken that pid yet.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "process.h"
#include "raw_server.h"
#include "temp_dir.h"
#include "tts.h"
#include "voice.h"

namespace {

struct KillCall {
  pid_t pid;
  int signal;
};

std::atomic<bool> recording{false};
pid_t recorder = 0;
KillCall recorded[64];
std::atomic<int> recordedCount{0};

}  // namespace

extern "C" int kill(pid_t pid, int signal) {
  if (recording && getpid() == recorder) {
    const int i = recordedCount++;
    if (i < 64) recorded[i] = {pid, signal};
  }
  return static_cast<int>(syscall(SYS_kill, pid, signal));
}

namespace {

const int kSlow = 30000;

// The kill() calls that a stop of `voice` makes.
std::vector<KillCall> killsOfAStop(VoiceObject *voice) {
  recordedCount = 0;
  recorder = getpid();
  recording = true;
  ttsCancel(voice);
  recording = false;
  const int n = recordedCount < 64 ? recordedCount.load() : 64;
  return std::vector<KillCall>(recorded, recorded + n);
}

void onTtsEvent(VoiceObject *, const char *id, int event, gpointer events) {
  static_cast<std::vector<std::string> *>(events)->push_back(id + std::string(" ") +
                                                             std::to_string(event));
}

// One pass of the default main context up to its check phase, without dispatching: what the
// loop does with a child that has ended before it gets to the source of a stop already read.
void checkWithoutDispatch() {
  GMainContext *context = g_main_context_default();
  ASSERT_TRUE(g_main_context_acquire(context));
  gint priority = 0;
  g_main_context_prepare(context, &priority);
  GPollFD fds[64];
  gint timeout = 0;
  const gint n = g_main_context_query(context, priority, &timeout, fds, 64);
  ASSERT_LE(n, 64);
  g_poll(fds, static_cast<guint>(n), 10);
  g_main_context_check(context, priority, fds, n);
  g_main_context_release(context);
}

bool reaped(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD;
}

class TtsStopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A web service that takes the request and never answers: the child waits until stopped.
    std::string error;
    int port = 0;
    stalling_ = tobrel_test::listenOn("127.0.0.1", 0, 16, &port, &error);
    ASSERT_GE(stalling_, 0) << error;
    dir_ = new tobrel_test::TempDir();
    const std::string conf = dir_->path() + "/voice.conf";
    tobrel_test::writeFile(conf, "[tts]\nfr=http://127.0.0.1:" + std::to_string(port) +
                                     "/fr\n[asr]\nport=1\nnbserver=1\nserver0=127.0.0.1\n");
    // Read once per process, by the first object made.
    setenv("TOBREL_VOICE_CONF", conf.c_str(), 1);
    setenv("PATH", (std::string(TTS_STUB_BIN) + ":" + getenv("PATH")).c_str(), 1);
    setenv("TTS_STUB_DIR", dir_->path().c_str(), 1);
  }

  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
    if (stalling_ >= 0) close(stalling_);
    stalling_ = -1;
  }

  void SetUp() override {
    voice = VOICE_OBJECT(g_object_new(VOICE_TYPE_OBJECT, nullptr));
    g_signal_connect(voice, "tts_event", G_CALLBACK(onTtsEvent), &events);
    unlink((dir_->path() + "/madplay.pids").c_str());
    ASSERT_EQ(ttsPlay(voice, "utt", "longue phrase", "fr"), 0);
    child = voice->pid;
    ASSERT_GT(child, 0);
    // The player has started: the utterance's group holds more than the child.
    ASSERT_TRUE(tobrel_test::eventually(
        [&] { return !tobrel_test::readFile(dir_->path() + "/madplay.pids").empty(); }, kSlow));
  }

  static tobrel_test::TempDir *dir_;
  static int stalling_;
  VoiceObject *voice = nullptr;
  pid_t child = 0;
  std::vector<std::string> events;
};

tobrel_test::TempDir *TtsStopTest::dir_ = nullptr;
int TtsStopTest::stalling_ = -1;

TEST_F(TtsStopTest, AStopSignalsTheUtterancesGroupAndNothingElse) {
  const std::vector<KillCall> kills = killsOfAStop(voice);
  ASSERT_FALSE(kills.empty());
  bool terminated = false;
  for (const KillCall &k : kills) {
    EXPECT_EQ(k.pid, -child) << "signal " << k.signal;
    terminated = terminated || k.signal == SIGTERM;
  }
  EXPECT_TRUE(terminated);
  EXPECT_TRUE(reaped(child));
  EXPECT_TRUE(tobrel_test::eventually([&] { return tobrel_test::groupMembers(child).empty(); }, kSlow));
  EXPECT_EQ(voice->pid, 0);
  EXPECT_EQ(events, std::vector<std::string>{"utt 4"});
}

// The main loop reaps an ended child in its check phase; a stop dispatched after that in the
// same pass must not signal the pid, which another process may have taken by then.
TEST_F(TtsStopTest, AChildTheLoopHasReapedIsNotSignalled) {
  ASSERT_EQ(syscall(SYS_kill, child, SIGKILL), 0);
  siginfo_t info{};
  waitid(P_PID, child, &info, WEXITED | WNOWAIT);
  for (int pass = 0; !reaped(child) && pass < kSlow / 10; ++pass)
    ASSERT_NO_FATAL_FAILURE(checkWithoutDispatch());
  ASSERT_TRUE(reaped(child)) << "the main loop did not reap the child";

  const std::vector<KillCall> kills = killsOfAStop(voice);
  for (const KillCall &k : kills) ADD_FAILURE() << "kill(" << k.pid << ", " << k.signal << ")";
  EXPECT_EQ(voice->pid, 0);
  EXPECT_EQ(events, std::vector<std::string>{"utt 4"});
}

}  // namespace
