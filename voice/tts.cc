// Text-to-speech worker: one utterance at a time. A child process posts the SSML fragment to the
// language's web service and pipes the answer into the player; a child watch, or a stop, ends
// the utterance with tts_event (id, 4).
//
// The child and the player it starts make a process group of their own, whose id is the
// child's pid: a stop ends that group and nothing else, and the group ends with the daemon.
#include "tts.h"

#include <curl/curl.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include "platform.h"

namespace {

const int kTtsEventEnded = 4;

void emitTtsEvent(VoiceObject *voice) {
  g_signal_emit(voice, VOICE_OBJECT_GET_CLASS(voice)->tts_event, 0, voice->tts_id->str,
                kTtsEventEnded);
}

// The child only speaks, so it keeps none of the daemon's descriptors but the standard ones: not
// the bus connection (a daemon killed mid-utterance would stay the owner of its name until the
// utterance ended), nor a recognition session's connection and capture device.
void leaveTheDaemonsDescriptors() {
  // A SIGCHLD handler of GLib's (child watches without pidfd) writes to one of the descriptors
  // closed below, whose number the player's pipe or the request may take next.
  signal(SIGCHLD, SIG_DFL);
  // The C library must forget its log connection before it is closed: it would later close
  // that number again, whatever then holds it. closelog also forgets the identity, so syslog
  // is opened again as the daemon opened it.
  closelog();
  if (close_range(3, ~0U, 0) != 0) {
    // A kernel without close_range.
    const long top = sysconf(_SC_OPEN_MAX);
    for (long fd = 3; fd < top; ++fd) close(static_cast<int>(fd));
  }
  openlog(VOICE_LOG_IDENT, LOG_PID | LOG_CONS | LOG_NDELAY, LOG_LOCAL1);
}

// The daemon has gone: nothing could stop the utterance any more, so its whole group ends now,
// the player included (it would otherwise play on what its input still holds).
void endTheUtterance(int) {
  kill(-getpid(), SIGKILL);
  _exit(1);  // only when the child leads no group
}

// What the child inherits of the daemon's signal handling must not decide how it ends: a stop's
// SIGTERM ends it even when the daemon was started with SIGTERM ignored or blocked, and the
// child ends with the daemon, which alone could stop it. `daemon` is the pid before the fork.
// SIGPIPE is ignored, as in the daemon: the child logs on the same standard output, and a
// player that ends early must fail the transfer, not kill the child.
void takeDefaultSignals(pid_t daemon) {
  signal(SIGTERM, SIG_DFL);
  signal(SIGPIPE, SIG_IGN);
  struct sigaction hangup = {};
  hangup.sa_handler = endTheUtterance;
  sigemptyset(&hangup.sa_mask);
  sigaction(SIGHUP, &hangup, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  prctl(PR_SET_PDEATHSIG, SIGHUP);
  if (getppid() != daemon) endTheUtterance(SIGHUP);  // the daemon died before the line above
}

// The child must not run the daemon's atexit handlers nor flush copies of its buffers.
[[noreturn]] void leaveChild(int status) {
  fflush(nullptr);
  _exit(status);
}

// Starts the player through the shell, in the child's group, with the read end of a new pipe as
// its standard input: its pid, with the write end in `input`; -1 when it cannot be started.
pid_t startPlayer(int *input) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  const pid_t speaker = getpid();
  const pid_t player = fork();
  if (player == 0) {
    // The shell ends with the child that feeds it; the shell runs the player as a child of its
    // own, which the group's end (endTheUtterance, a stop) takes care of.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != speaker) _exit(127);
    dup2(fds[0], STDIN_FILENO);
    // The player's diagnostics must not end it: the daemon's standard error may be a pipe that
    // nobody reads any more.
    const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd >= 0) dup2(null_fd, STDERR_FILENO);
    // What the child ignores is its own: a player whose output has gone may end.
    signal(SIGPIPE, SIG_DFL);
    execl("/bin/sh", "sh", "-c", voicePlatform().player_command, static_cast<char *>(nullptr));
    _exit(127);
  }
  close(fds[0]);
  if (player < 0) {
    close(fds[1]);
    return -1;
  }
  *input = fds[1];
  return player;
}

[[noreturn]] void speakInChild(const char *url, const char *text) {
  CURL *curl = curl_easy_init();
  if (!curl) leaveChild(-2);
  int input = -1;
  const pid_t player_pid = startPlayer(&input);
  if (player_pid < 0) leaveChild(-1);
  FILE *player = fdopen(input, "w");
  if (!player) leaveChild(-1);
  g_debug("tts url : %s", url);
  gchar *body =
      g_strdup_printf("<s><break time=\"200ms\" />%s<break time=\"150ms\" /></s>", text);
  curl_easy_setopt(curl, CURLOPT_URL, url);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(strlen(body)));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, fwrite);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, player);
  curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  g_free(body);
  // The end of its input; then the player finishes playing what it received.
  fclose(player);
  int status;
  while (waitpid(player_pid, &status, 0) < 0 && errno == EINTR) {
  }
  leaveChild(0);
}

// Whether the child `pid` is not reaped yet (running, or ended and not waited for): only then are
// its pid, and the id of the group it leads, still its own.
bool notReaped(pid_t pid) {
  siginfo_t info = {};
  int r;
  while ((r = waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT)) < 0 && errno == EINTR) {
  }
  return r == 0;
}

// Waits, without reaping it, until the child `pid` has ended or `deadline` (monotonic
// microseconds) has come: whether it ended.
bool endsBy(pid_t pid, gint64 deadline) {
  for (;;) {
    siginfo_t info = {};
    const int r = waitid(P_PID, pid, &info, WEXITED | WNOWAIT | WNOHANG);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || info.si_pid == pid) return true;
    if (g_get_monotonic_time() >= deadline) return false;
    g_usleep(1000);
  }
}

}  // namespace

int ttsInit(VoiceObject *voice) {
  voice->tts_id = g_string_sized_new(40);
  voice->pid = 0;
  voice->tts_watch_id = 0;
  return 0;
}

int ttsPlay(VoiceObject *voice, const char *id, const char *text, const char *lang) {
  if (voice->pid != 0) return TTS_BUSY;
  g_string_assign(voice->tts_id, id);
  if (strnlen(lang, 3) < 2) {
    g_debug("wrong lang (%s)", lang);
    return TTS_WRONG_LANG;
  }
  const char key[3] = {g_ascii_tolower(lang[0]), g_ascii_tolower(lang[1]), '\0'};
  gchar *url = g_key_file_get_string(voice->conf_file, "tts", key, nullptr);
  if (!url) {
    g_debug("wrong lang (%s)", lang);
    return TTS_WRONG_LANG;
  }

  fflush(nullptr);
  const pid_t daemon = getpid();
  const pid_t pid = fork();
  // Both sides set the group: the child before it starts the player, the daemon before a stop
  // can signal the group.
  if (pid == 0) {
    setpgid(0, 0);
    takeDefaultSignals(daemon);
    leaveTheDaemonsDescriptors();
  } else if (pid > 0) {
    setpgid(pid, pid);
  }
  g_debug("TTS FORK ##### id:%d", pid);
  if (pid < 0) {
    // Keep pid 0: a -1 here would make every later speak "busy" and a stop signal everyone.
    g_free(url);
    return TTS_NO_CHILD;
  }
  if (pid == 0) speakInChild(url, text);
  voice->pid = pid;
  g_debug("TTS FORK ##### id:%d", pid);
  voice->tts_watch_id = g_child_watch_add(pid, ttsPidCallBack, voice);
  g_free(url);
  return 0;
}

void ttsPidCallBack(GPid pid, gint status, gpointer object) {
  VoiceObject *voice = VOICE_OBJECT(object);
  g_debug("TTS TUE FILS Gpid : %d", pid);
  g_debug("TTS TUE FILS voice->pid : %d", voice->pid);
  voice->pid = 0;
  g_debug("%s %d", "ttsPidCallBack", status);
  emitTtsEvent(voice);
}

void ttsCancel(VoiceObject *voice) {
  if (voice->pid == 0) return;
  g_debug("TTS CANCEL pid:%d", voice->pid);
  // Removed first, so that the watch cannot report this child a second time; from here on
  // nothing but this stop reaps it.
  g_source_remove(voice->tts_watch_id);
  voice->tts_watch_id = 0;
  // The main loop may have reaped the child already, and its pid may be another process's by
  // now: that case is left alone (the wait reports -1), and the group is signalled only while
  // the unreaped child keeps its id.
  int status = 0;
  pid_t waited = -1;
  const pid_t group = voice->pid;
  if (notReaped(group)) {
    // SIGCONT too: a stopped child would not act on SIGTERM until something continued it.
    kill(-group, SIGTERM);
    kill(-group, SIGCONT);
    const int grace_ms = voicePlatform().stop_grace_ms;
    if (!endsBy(group, g_get_monotonic_time() + gint64{grace_ms} * 1000))
      g_warning("speech child %d still there %d ms after SIGTERM: killed", group, grace_ms);
    // What is left of the group ends now: the child itself when it outlasted the grace, else a
    // player that outlives SIGTERM. The wait below reaps the child once it has gone.
    kill(-group, SIGKILL);
    while ((waited = waitpid(group, &status, 0)) < 0 && errno == EINTR) {
    }
  }
  g_debug("TTS CANCEL pid wait: %d", waited);
  g_debug("TTS CANCEL status: %d", status);
  voice->pid = 0;
  emitTtsEvent(voice);
}
