// The voice daemon's frame, through a real bus: start-up outcomes, the name and its policy,
// the `registered` signal, the interface, and how the five methods answer while idle.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include "syslog_capture.h"
#include "voice_fixture.h"

using tobrel_test::RunOptions;
using tobrel_test::RunResult;
using voice_test::confWithServers;
using voice_test::connectTo;
using voice_test::Reply;
using voice_test::VoiceDaemonTest;

namespace {

// Each test drives the voice daemon through a private bus from the VoiceDaemonTest fixture. The
// usual order is startBus, then writeConf, then either runToEnd (for runs that must end by
// themselves) or startDaemon (for a daemon that keeps serving). A running daemon is then probed
// with call, raw GDBus messages, or dbus-send run as uid 65534, and the tests check replies,
// captured signals, log output and syslog records. Refused methods are recognised by the error
// name starting with kDefaultError, checked as rfind(kDefaultError, 0) == 0.
const char kDefaultError[] = "org.freedesktop.DBus.GLib.ErrorError";

// A timed-out run or one ended by a signal never counts, whatever exitCode holds.
bool exitedWith(const RunResult &run, int code) { return !run.timedOut && run.exited && run.exitCode == code; }

}  // namespace

TEST_F(VoiceDaemonTest, BadConfigurationEndsWithStatus255BeforeTakingTheName) {
  struct Case {
    const char *what;
    const char *conf;  // nullptr: no file at all
    std::vector<std::string> logged;
  };
  // Each case sets the configuration file (or removes it), names it for the trace, and lists
  // substrings that must all appear in the daemon's output.
  const Case cases[] = {
      {"missing file", nullptr, {"No such file or directory"}},
      {"not a key file", "this is not a key file\n", {"not a key-value pair"}},
      {"no recognition server", "[tts]\nfr=http://127.0.0.1:1/fr\n",
       {"nbserver 0", "no server in voice.conf found", "ASR init FAIL3"}},
      // The first server is drawn at random: only a count without any key fails every time.
      {"server count without its keys", "[asr]\nport=1\nnbserver=2\n",
       {"nbserver 2", "no server in voice.conf found", "ASR init FAIL3"}},
      {"server key with a zero count", "[asr]\nport=1\nnbserver=0\nserver0=127.0.0.1\n",
       {"no server in voice.conf found", "ASR init FAIL3"}},
  };
  // One bus serves every case, so a name or signal left by one run would show up in the checks of
  // the later ones.
  startBus();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the previous case's file; the missing-file case relies on this, and unlink failing
    // on an absent file does no harm.
    unlink(confPath().c_str());
    if (c.conf) writeConf(c.conf);
    const RunResult run = runToEnd(daemonOptions());
    EXPECT_TRUE(exitedWith(run, 255)) << run.describe();
    const std::string out = run.out;
    // The bus connection is made before the configuration is read, so even the missing-file case
    // reaches this line.
    EXPECT_NE(out.find("Successfully connected to SYSTEM bus"), std::string::npos) << out;
    for (const std::string &line : c.logged) EXPECT_NE(out.find(line), std::string::npos) << out;
    // An empty owner after the run means no process holds the well-known name.
    EXPECT_EQ(nameOwner(), "");
  }
  // No failed run emitted any signal, so the configuration is checked before the object is
  // announced.
  EXPECT_TRUE(signals.empty());
}

TEST_F(VoiceDaemonTest, UnreachableBusIsFatal) {
  writeConf(confWithServers(""));
  RunOptions options = daemonOptions();
  // The address points at a path inside the test directory where no bus listens.
  options.env.push_back("DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + dir.path() + "/no-bus-here");
  expectFatal(options, "Failed to open connection to bus");
}

TEST_F(VoiceDaemonTest, NameRefusedWithoutThePolicyFileIsFatal) {
  // Without the policy file the bus refuses ownership of the name to the daemon.
  startBus(/*with_policy=*/false);
  writeConf(confWithServers(""));
  expectFatal(daemonOptions(), "Failed to get name");
  // Leaves time for a late `registered` signal to arrive before checking that none was sent.
  pump(100);
  EXPECT_TRUE(signalsNamed("registered").empty());
}

TEST_F(VoiceDaemonTest, SecondDaemonIsQueuedAndEnds) {
  startBus();
  writeConf(confWithServers(""));
  ASSERT_TRUE(startDaemon());
  // The unique name of the first daemon, used to check that a second one never takes over.
  const std::string owner = nameOwner();

  // Under D-Bus, RequestName result 2 means the caller was put in the queue; the daemon treats
  // being queued as fatal rather than waiting.
  expectFatal(daemonOptions(), "Got result code 2 from requesting name");

  // The first one goes on serving, and only it announced itself.
  Reply r = call("tts_stop", g_variant_new("(si)", "x", 0));
  EXPECT_TRUE(r.ok && r.result) << r.error;
  EXPECT_EQ(nameOwner(), owner);
  pump(100);
  ASSERT_EQ(signalsNamed("registered").size(), 1u);
  EXPECT_EQ(signalsNamed("registered")[0].sender, owner);
}

TEST_F(VoiceDaemonTest, RegisteredOnceAndInterfaceAsPublished) {
  startBus();
  writeConf(confWithServers(""));
  ASSERT_TRUE(startDaemon());
  // Waits up to 20 s for the first announcement before the calls below are made.
  ASSERT_TRUE(waitForSignals("registered", 1, 20000));
  // Later calls do not announce the object again.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(call("asr_stop", g_variant_new("(si)", "", i)).ok);
  pump(200);
  ASSERT_EQ(signalsNamed("registered").size(), 1u);
  EXPECT_EQ(signalsNamed("registered")[0].sender, nameOwner());
  // "()" is the empty tuple: the signal carries no arguments.
  EXPECT_EQ(signalsNamed("registered")[0].args, "()");

  // Errors are not collected; a failed call leaves r null and the assertion below stops the test.
  GVariant *r = g_dbus_connection_call_sync(
      client, "com.helvorand.tobrel.Voice", "/com/helvorand/tobrel/Voice",
      "org.freedesktop.DBus.Introspectable", "Introspect", nullptr, G_VARIANT_TYPE("(s)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  ASSERT_NE(r, nullptr);
  const gchar *xml;
  // "&s" borrows the string from r, so r is only released after node is freed.
  g_variant_get(r, "(&s)", &xml);
  GDBusNodeInfo *node = g_dbus_node_info_new_for_xml(xml, nullptr);
  ASSERT_NE(node, nullptr) << xml;
  GDBusInterfaceInfo *iface =
      g_dbus_node_info_lookup_interface(node, "com.helvorand.tobrel.TobrelInterface");
  ASSERT_NE(iface, nullptr) << xml;

  // Renders an argument list as "name:signature " with a trailing space per entry, for example
  // "id:s behaviour:i " for tts_stop's inputs; an unnamed argument appears as ":s ".
  auto args = [](GDBusArgInfo **list) {
    std::string s;
    for (GDBusArgInfo **a = list; a && *a; ++a)
      s += std::string((*a)->name ? (*a)->name : "") + ":" + (*a)->signature + " ";
    return s;
  };
  // Every argument named, and the members in the interface's own order.
  struct Method {
    const char *name, *in, *out;
  };
  const Method methods[] = {
      {"tts_speak", "id:s text:s lang:s behaviour:i ", "result:b "},
      {"tts_stop", "id:s behaviour:i ", "result:b "},
      {"asr_start_file", "uid:s filename:s behaviour:i ", "result:b "},
      {"asr_start_string", "uid:s grammar:s lang:s behaviour:i ", "result:b "},
      {"asr_stop", "id:s behaviour:i ", "result:b "},
  };
  size_t method_count = 0;
  // Walks the null-terminated method array; ASSERT_LT stops before methods[] is indexed past its
  // end if extra methods are published, and the count check after the loop catches missing ones.
  for (GDBusMethodInfo **m = iface->methods; m && *m; ++m, ++method_count) {
    ASSERT_LT(method_count, std::size(methods)) << (*m)->name;
    const Method &want = methods[method_count];
    EXPECT_STREQ((*m)->name, want.name);
    EXPECT_EQ(args((*m)->in_args), want.in) << want.name;
    EXPECT_EQ(args((*m)->out_args), want.out) << want.name;
  }
  EXPECT_EQ(method_count, std::size(methods));
  struct Sig {
    const char *name, *args;
  };
  const Sig sigs[] = {
      {"asr_event", "uid:s text:s detail:s value:i "},
      {"tts_event", "id:s event:i "},
      {"asr_word", "word:s "},
      {"registered", ""},
  };
  size_t signal_count = 0;
  // Same walk for signals; `registered` has no arguments, so its expected rendering is empty.
  for (GDBusSignalInfo **sig = iface->signals; sig && *sig; ++sig, ++signal_count) {
    ASSERT_LT(signal_count, std::size(sigs)) << (*sig)->name;
    EXPECT_STREQ((*sig)->name, sigs[signal_count].name);
    EXPECT_EQ(args((*sig)->args), sigs[signal_count].args) << sigs[signal_count].name;
  }
  EXPECT_EQ(signal_count, std::size(sigs));
  // Introspection itself is listed; properties, which no caller may use, are not.
  EXPECT_NE(g_dbus_node_info_lookup_interface(node, "org.freedesktop.DBus.Introspectable"), nullptr);
  EXPECT_EQ(g_dbus_node_info_lookup_interface(node, "org.freedesktop.DBus.Properties"), nullptr);
  // Properties count as absent whether the array is null or holds only its terminator.
  EXPECT_EQ(iface->properties == nullptr || iface->properties[0] == nullptr, true);
  g_dbus_node_info_unref(node);
  g_variant_unref(r);
}

TEST_F(VoiceDaemonTest, IdleMethodsAnswerWithoutSignals) {
  startBus();
  // Only a French server is configured, so every tts_speak case below uses a language the
  // configuration does not name.
  writeConf(confWithServers("fr=http://127.0.0.1:9/fr"));
  ASSERT_TRUE(startDaemon());
  struct Case {
    const char *method;
    GVariant *args;
    bool ok;
    const char *logged;
  };
  const Case cases[] = {
      {"tts_stop", g_variant_new("(si)", "", 0), true, "TTS STOP"},
      {"tts_stop", g_variant_new("(si)", "some other id", -7), true, "TTS STOP"},
      {"asr_stop", g_variant_new("(si)", "x", 123456), true, "ASR STOP"},
      {"tts_speak", g_variant_new("(sssi)", "id-de", "Hallo", "de", 0), false, "wrong lang (de)"},
      {"tts_speak", g_variant_new("(sssi)", "id-f", "Salut", "f", 0), false, "wrong lang (f)"},
      {"tts_speak", g_variant_new("(sssi)", "id-empty", "Salut", "", 0), false, "wrong lang ()"},
  };
  // The cases run in order against one daemon, so each waits for its own log line before the next
  // call.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.method);
    Reply r = call(c.method, c.args);
    EXPECT_EQ(r.ok, c.ok) << r.error;
    // A successful reply must also carry true; a refusal must use the default error name.
    if (c.ok) EXPECT_TRUE(r.result);
    else EXPECT_EQ(r.error.rfind(kDefaultError, 0), 0u) << r.error;
    // The "f" and empty cases show the language is compared whole, not as a prefix of "fr".
    EXPECT_TRUE(daemon->waitForOutput(c.logged, 20000)) << c.logged;
  }
  // The extra wait gives late signals a chance to arrive; none of the three event signals may
  // appear.
  pump(200);
  EXPECT_TRUE(signalsNamed("tts_event").empty());
  EXPECT_TRUE(signalsNamed("asr_event").empty());
  EXPECT_TRUE(signalsNamed("asr_word").empty());
  EXPECT_TRUE(daemon->running());
  // A last call confirms the daemon still serves after the refusals.
  EXPECT_TRUE(call("tts_stop", g_variant_new("(si)", "", 0)).result);
}

// With no recognition server listening, both starts are refused with the default error reply,
// and each start's failure reaches the clients as a cancel event.
TEST_F(VoiceDaemonTest, RecognitionStartsAreRefusedWithoutAServer) {
  startBus();
  writeConf(confWithServers(""));
  ASSERT_TRUE(startDaemon());
  // No recognition server is configured, so both starts fail to connect.
  Reply by_string = call("asr_start_string", g_variant_new("(sssi)", "uid-1", "yes | no", "fr-FR", 0));
  EXPECT_FALSE(by_string.ok);
  EXPECT_EQ(by_string.error.rfind(kDefaultError, 0), 0u) << by_string.error;
  Reply by_file = call("asr_start_file", g_variant_new("(ssi)", "uid-2", "/tmp/grammar.abnf", 1));
  EXPECT_FALSE(by_file.ok);
  EXPECT_EQ(by_file.error.rfind(kDefaultError, 0), 0u) << by_file.error;
  EXPECT_TRUE(daemon->waitForOutput("asr server connection FAIL", 20000));
  // asr_stop still answers true after the failed starts.
  EXPECT_TRUE(call("asr_stop", g_variant_new("(si)", "uid-1", 0)).result);
  // The extra pump after two events lets a third one show; the order of the events follows the
  // order of the calls.
  ASSERT_TRUE(waitForSignals("asr_event", 2, 5000));
  pump(200);
  const auto events = signalsNamed("asr_event");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].args, "('uid-1', '<error_server_timeout>', 'cancel', 2)");
  EXPECT_EQ(events[1].args, "('uid-2', '<error_server_timeout>', 'cancel', 2)");
}

// Descriptor 0 means "no recognition socket" and "no capture device": a daemon started with its
// standard descriptors closed holds them on /dev/null, so that no session is handed one of them.
TEST_F(VoiceDaemonTest, ClosedStandardDescriptorsAreHeldOnNull) {
  startBus();
  writeConf(confWithServers(""));
  // The shell closes descriptors 0, 1 and 2 and then execs its positional arguments; "sh" becomes
  // $0, so every word appended below lands in "$@".
  std::vector<std::string> closed = {"/bin/sh", "-c", "exec \"$@\" <&- >&- 2>&-", "sh"};
  for (const std::string &word : tobrel_test::commandFor(VOICE_BINARY)) closed.push_back(word);
  ASSERT_TRUE(startDaemon(daemon, daemonOptions(), closed));
  for (int fd = 0; fd <= 2; ++fd) {
    SCOPED_TRACE(fd);
    // readlink does not add a terminator, so the buffer starts zeroed and one byte is kept free.
    char target[256] = {};
    const std::string link = "/proc/" + std::to_string(daemon->pid()) + "/fd/" + std::to_string(fd);
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "/dev/null");
  }
  // The daemon still answers calls with its standard descriptors on /dev/null.
  EXPECT_TRUE(call("asr_stop", g_variant_new("(si)", "", 0)).result);
}

TEST_F(VoiceDaemonTest, DebugVariableSetsTheSyslogThreshold) {
  if (!tobrel_test::SyslogCapture::available()) GTEST_SKIP() << "no private mount namespace";
  struct Case {
    const char *what;
    std::optional<std::string> value;
    bool debug_in_syslog;
  };
  // Any setting, even empty or "0", sends debug lines to syslog; only an unset variable keeps them
  // out.
  const Case cases[] = {
      {"unset", std::nullopt, false},
      {"empty", std::string(), true},
      {"zero", std::string("0"), true},
  };
  startBus();
  // Without a recognition server the daemon logs its debug lines and ends by itself.
  writeConf("[tts]\nfr=http://127.0.0.1:1/fr\n");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    RunOptions options = daemonOptions();
    options.env.push_back(c.value ? "TOBREL_DEBUG=" + *c.value : "TOBREL_DEBUG");
    // A fresh capture for each case, so records from earlier runs cannot satisfy the checks.
    tobrel_test::SyslogCapture syslog;
    options.syslog = &syslog;
    const RunResult run = runToEnd(options);
    EXPECT_TRUE(exitedWith(run, 255)) << run.describe();
    bool debug_seen = false, loading_seen = false;
    for (const tobrel_test::SyslogRecord &l : syslog.records()) {
      EXPECT_EQ(l.ident, "Voice");
      EXPECT_EQ(l.facility, LOG_LOCAL1);
      // The notice-level "Loading brick" line shows the capture worked even when no debug line is
      // expected.
      if (l.message.rfind("Loading brick", 0) == 0) {
        loading_seen = true;
        EXPECT_EQ(l.severity, LOG_NOTICE);
      }
      if (l.message == "no server in voice.conf found") {
        debug_seen = true;
        EXPECT_EQ(l.severity, LOG_DEBUG);
      }
    }
    EXPECT_TRUE(loading_seen);
    // The debug line must appear in syslog exactly when the case expects it, and always at debug
    // severity.
    EXPECT_EQ(debug_seen, c.debug_in_syslog);
    // Standard output shows the debug lines whatever the threshold.
    EXPECT_NE(run.out.find("no server in voice.conf found"), std::string::npos);
  }
}

// A text too long for one syslog datagram would otherwise go to the console line by line, and its
// whole echo would hold the daemon for every client as long as a slow console takes, or for ever
// on an output that nobody reads: syslog and standard output get the same marked 8 KiB copy.
TEST_F(VoiceDaemonTest, ALongSpeechTextIsCutAndHoldsNoOtherClient) {
  if (!tobrel_test::SyslogCapture::available()) GTEST_SKIP() << "no private mount namespace";
  startBus();
  writeConf(confWithServers(""));
  // Held by the fixture so the capture outlives the daemon that writes to it.
  daemonSyslog = std::make_unique<tobrel_test::SyslogCapture>();
  RunOptions options = daemonOptions();
  options.env.push_back("TOBREL_DEBUG=1");
  options.syslog = daemonSyslog.get();
  // Standard output on a pipe that nobody reads until the end: 64 KiB fill it.
  options.outputToFile = false;
  ASSERT_TRUE(startDaemon(daemon, options));
  // A second, independent bus client, whose call must not wait behind the first client's request.
  GDBusConnection *other = connectTo(bus->address());
  ASSERT_NE(other, nullptr);
  // 10 characters repeated 20000 times make a 200000-byte text, far beyond the 64 KiB that fill
  // the pipe.
  const std::string text = tobrel_test::repeat("0123456789", 20000);
  // Returns every syslog record that begins with the speech prefix.
  auto spoken = [this] {
    std::vector<tobrel_test::SyslogRecord> found;
    for (const tobrel_test::SyslogRecord &r : daemonSyslog->records())
      if (r.message.rfind("SPEAK : ", 0) == 0) found.push_back(r);
    return found;
  };
  // No [tts] language: refused after the text was logged.
  g_dbus_connection_call(client, "com.helvorand.tobrel.Voice", "/com/helvorand/tobrel/Voice",
                         "com.helvorand.tobrel.TobrelInterface", "tts_speak",
                         g_variant_new("(sssi)", "long", text.c_str(), "de", 0), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  // The other client calls once the daemon is on the text: syslog's copy goes out before the echo.
  ASSERT_TRUE(tobrel_test::eventually([&] { return !spoken().empty(); }, 10000));
  GError *error = nullptr;
  // With a 10 s timeout, a daemon blocked on its own output would leave stopped null and fail the
  // expectation.
  GVariant *stopped = g_dbus_connection_call_sync(
      other, "com.helvorand.tobrel.Voice", "/com/helvorand/tobrel/Voice",
      "com.helvorand.tobrel.TobrelInterface", "tts_stop", g_variant_new("(si)", "", 0),
      G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  // The streamed message is only evaluated when the expectation fails, and then stopped is null
  // and error is set.
  EXPECT_NE(stopped, nullptr) << error->message;
  if (stopped != nullptr) g_variant_unref(stopped);
  if (error != nullptr) g_error_free(error);
  g_dbus_connection_close_sync(other, nullptr, nullptr);
  g_object_unref(other);

  // Reading the output drains the pipe, so the refused call's log line can be written and found.
  ASSERT_TRUE(daemon->waitForOutput("wrong lang (de)", 10000));
  // "SPEAK : " is 8 bytes; cutting the line to 8186 bytes and adding the 6-byte " [cut]" gives
  // 8192 bytes, exactly 8 KiB.
  const std::string copy = ("SPEAK : " + text).substr(0, 8186) + " [cut]";
  // Newlines on both sides show the copy went out as one whole line.
  EXPECT_NE(daemon->output().find("\n" + copy + "\n"), std::string::npos);
  ASSERT_EQ(spoken().size(), 1u);
  EXPECT_EQ(spoken()[0].severity, LOG_DEBUG);
  // Compared with == so a failure prints the size instead of 8 KiB of text.
  EXPECT_TRUE(spoken()[0].message == copy) << spoken()[0].message.size() << " bytes";
  // The refusal is logged once, after the cut copy.
  EXPECT_EQ(daemonSyslog->find("wrong lang (de)").size(), 1u);
}

TEST_F(VoiceDaemonTest, PolicyLetsOnlyRootOwnTheNameButAnyoneCall) {
  if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv missing";
  std::string why;
  // A copy of the daemon another user can run; an empty path means none could be made, and why
  // says what stopped it.
  const std::string staged = daemonForOtherUsers(&why);
  if (staged.empty()) GTEST_SKIP() << why;
  startBus();
  writeConf(confWithServers(""));
  // Makes the configuration readable to uid 65534, so the refusal below comes from the name policy
  // and not from reading the file.
  chmod(confPath().c_str(), 0644);
  // setpriv runs the following command as uid and gid 65534 with no supplementary groups.
  const std::vector<std::string> as_nobody = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                              "--clear-groups"};
  std::vector<std::string> argv = as_nobody;
  for (const std::string &word : tobrel_test::commandFor(staged)) argv.push_back(word);
  // Run as that user, the daemon must fail at taking the name.
  expectFatal(daemonOptions(), "Failed to get name", argv);

  // Started as the test's own user, the daemon does get the name.
  ASSERT_TRUE(startDaemon());
  std::vector<std::string> send = as_nobody;
  for (const char *a : {"/usr/bin/dbus-send", "--system", "--print-reply",
                        "--dest=com.helvorand.tobrel.Voice", "/com/helvorand/tobrel/Voice",
                        "com.helvorand.tobrel.TobrelInterface.tts_stop", "string:x", "int32:0"})
    send.push_back(a);
  RunOptions send_options;
  // Only the bus address is passed, so dbus-send's --system reaches the private bus.
  send_options.env = {"DBUS_SYSTEM_BUS_ADDRESS=" + bus->address()};
  send_options.outputToFile = true;
  const RunResult caller = runToEnd(send_options, send);
  EXPECT_TRUE(exitedWith(caller, 0)) << caller.out;
  // dbus-send prints a boolean reply as "boolean true".
  EXPECT_NE(caller.out.find("boolean true"), std::string::npos) << caller.out;
}

// Introspect with and without its optional interface field is answered from the interface file
// on the object's path only; the bindings answer it on any other path, with the child nodes. On
// a bus that lets every call through: the daemon's policy refuses one without an interface field.
TEST_F(VoiceDaemonTest, IntrospectionOfTheObjectWithOrWithoutInterfaceAndOfOtherPaths) {
  // A policy that lets any connection own any name and send to any destination, so no call below
  // is refused by the bus.
  const std::string open = dir.write("open-policy.conf",
                                     "<busconfig><policy context=\"default\"><allow own=\"*\"/>"
                                     "<allow send_destination=\"*\"/></policy></busconfig>\n");
  startBusWith({open});
  writeConf(confWithServers(""));
  ASSERT_TRUE(startDaemon());
  struct Case {
    const char *path;
    bool withInterface;
    bool theObject;     // the interface file's answer
    const char *child;  // a child node the answer lists, or nullptr
  };
  // The object's own path answers from the interface file in both forms; other paths get the
  // bindings' answer, checked here for the child node it lists.
  const Case cases[] = {
      {"/com/helvorand/tobrel/Voice", true, true, nullptr},
      {"/com/helvorand/tobrel/Voice", false, true, nullptr},
      {"/", true, false, "com"},
      {"/", false, false, "com"},
      {"/com/helvorand/tobrel", false, false, "Voice"},
      {"/com/helvorand/tobrel/Voice/child", true, false, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.path) + (c.withInterface ? " with" : " without") + " interface");
    // A null interface leaves the header field out of the message.
    GDBusMessage *call = g_dbus_message_new_method_call(
        "com.helvorand.tobrel.Voice", c.path, c.withInterface ? "org.freedesktop.DBus.Introspectable" : nullptr,
        "Introspect");
    GError *error = nullptr;
    GDBusMessage *reply = g_dbus_connection_send_message_with_reply_sync(
        client, call, G_DBUS_SEND_MESSAGE_FLAGS_NONE, 5000, nullptr, nullptr, &error);
    // The call message is no longer needed once the reply has come back.
    g_object_unref(call);
    ASSERT_NE(reply, nullptr) << error->message;
    // An error reply fails here and prints its error name.
    ASSERT_EQ(g_dbus_message_get_message_type(reply), G_DBUS_MESSAGE_TYPE_METHOD_RETURN)
        << g_dbus_message_get_error_name(reply);
    const gchar *xml = nullptr;
    g_variant_get(g_dbus_message_get_body(reply), "(&s)", &xml);
    GDBusNodeInfo *node = g_dbus_node_info_new_for_xml(xml, nullptr);
    ASSERT_NE(node, nullptr) << xml;
    EXPECT_EQ(g_dbus_node_info_lookup_interface(node, "com.helvorand.tobrel.TobrelInterface") != nullptr, c.theObject)
        << xml;
    // The object's answer must never list Properties, whichever form of the call was used.
    if (c.theObject) {
      EXPECT_EQ(g_dbus_node_info_lookup_interface(node, "org.freedesktop.DBus.Properties"), nullptr) << xml;
    }
    if (c.child != nullptr) {
      bool listed = false;
      // Child node paths are relative, so "/" lists "com" and "/com/helvorand/tobrel" lists
      // "Voice".
      for (GDBusNodeInfo **n = node->nodes; n && *n; ++n) listed = listed || g_strcmp0((*n)->path, c.child) == 0;
      EXPECT_TRUE(listed) << xml;
    }
    g_dbus_node_info_unref(node);
    g_object_unref(reply);
  }
}

// Whatever the introspection lists, a caller that is not root can use under the daemon's policy:
// each listed interface answers such a caller, and the one it would not answer is not listed.
TEST_F(VoiceDaemonTest, IntrospectionListsOnlyWhatThePolicyLetsAnyCallerUse) {
  if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv missing";
  startBus();
  writeConf(confWithServers(""));
  ASSERT_TRUE(startDaemon());
  // Runs dbus-send as uid 65534 against the daemon's name, with the given object path, member and
  // arguments appended.
  auto asNobody = [&](const std::vector<std::string> &words) {
    std::vector<std::string> argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                     "/usr/bin/dbus-send", "--system", "--print-reply",
                                     "--dest=com.helvorand.tobrel.Voice"};
    argv.insert(argv.end(), words.begin(), words.end());
    RunOptions options;
    options.env = {"DBUS_SYSTEM_BUS_ADDRESS=" + bus->address()};
    options.outputToFile = true;
    return runToEnd(options, argv);
  };
  const RunResult introspected =
      asNobody({"/com/helvorand/tobrel/Voice", "org.freedesktop.DBus.Introspectable.Introspect"});
  ASSERT_TRUE(exitedWith(introspected, 0)) << introspected.out;
  // The XML sits inside dbus-send's printed reply; it is cut from "<!DOCTYPE" to the end of the
  // last "</node>", which is 7 characters long.
  const size_t start = introspected.out.find("<!DOCTYPE");
  const size_t end = introspected.out.rfind("</node>");
  ASSERT_TRUE(start != std::string::npos && end != std::string::npos) << introspected.out;
  GDBusNodeInfo *node =
      g_dbus_node_info_new_for_xml(introspected.out.substr(start, end + 7 - start).c_str(), nullptr);
  ASSERT_NE(node, nullptr) << introspected.out;
  std::vector<std::string> listed;
  for (GDBusInterfaceInfo **i = node->interfaces; i && *i; ++i) listed.push_back((*i)->name);
  g_dbus_node_info_unref(node);
  // Exactly these two interfaces, in this order.
  EXPECT_EQ(listed, (std::vector<std::string>{"org.freedesktop.DBus.Introspectable",
                                              "com.helvorand.tobrel.TobrelInterface"}));
  const RunResult called = asNobody(
      {"/com/helvorand/tobrel/Voice", "com.helvorand.tobrel.TobrelInterface.tts_stop", "string:x", "int32:0"});
  // The listed interface answers the unprivileged caller.
  EXPECT_TRUE(exitedWith(called, 0)) << called.out;
  // The reason Properties is left out: such a caller cannot reach it.
  const RunResult properties = asNobody({"/com/helvorand/tobrel/Voice", "org.freedesktop.DBus.Properties.GetAll",
                                         "string:com.helvorand.tobrel.TobrelInterface"});
  EXPECT_NE(properties.out.find("AccessDenied"), std::string::npos) << properties.out;
}

TEST_F(VoiceDaemonTest, InstalledDaemonRunsWithItsPolicyAndLibrary) {
  const std::string prefix = dir.path() + "/prefix";
  std::string error;
  // Installs into a prefix inside the test directory; error tells why installing failed.
  ASSERT_TRUE(installDaemon(prefix, &error)) << error;
  const std::string policy = prefix + "/share/dbus-1/system.d/com.helvorand.tobrel.Voice.conf";
  // The installed policy must match the source policy byte for byte.
  EXPECT_EQ(tobrel_test::readFile(policy), tobrel_test::readFile(VOICE_POLICY_FILE));

  // The installed policy is the one the bus applies, and the installed program finds the
  // installed library.
  bus = std::make_unique<tobrel::test::PrivateBus>(std::vector<std::string>{policy});
  ASSERT_TRUE(bus->ok()) << bus->error();
  writeConf(confWithServers(""));
  RunOptions options = daemonOptions();
  options.env.push_back("LD_LIBRARY_PATH");
  auto installed = tobrel_test::Process::start({prefix + "/bin/voice"}, options);
  ASSERT_TRUE(installed->waitForOutput("Successfully connected to SYSTEM bus", 30000))
      << installed->output();
  // The process's memory map shows which files it loaded.
  const std::string maps = tobrel_test::readFile("/proc/" + std::to_string(installed->pid()) + "/maps");
  // Something is mapped from the prefix, and the shared library is among the mappings.
  EXPECT_NE(maps.find(prefix + "/"), std::string::npos);
  EXPECT_NE(maps.find("libtobrel-common.so.1"), std::string::npos);
  GDBusConnection *c = voice_test::connectTo(bus->address());
  ASSERT_NE(c, nullptr);
  GVariant *r = nullptr;
  // Connecting is logged before the name is taken, so the call is retried up to 500 times, 10 ms
  // apart, until the daemon answers.
  for (int i = 0; i < 500 && !r; ++i) {
    r = g_dbus_connection_call_sync(c, "com.helvorand.tobrel.Voice", "/com/helvorand/tobrel/Voice",
                                    "com.helvorand.tobrel.TobrelInterface", "tts_stop",
                                    g_variant_new("(si)", "", 0), G_VARIANT_TYPE("(b)"),
                                    G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!r) usleep(10000);
  }
  ASSERT_NE(r, nullptr) << installed->output();
  g_variant_unref(r);
  g_object_unref(c);
}
