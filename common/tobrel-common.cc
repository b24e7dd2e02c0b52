// tobrel-common: GLib's default log handler writing to syslog under the caller's threshold,
// with every message above the error level echoed on standard output.
#include "tobrel-common.h"

#include <stdio.h>
#include <string.h>
#include <syslog.h>

namespace {

// A line that does not fit in one datagram is written by the C library, synchronously, to the
// console (LOG_CONS), and one long echo holds the daemon for as long as a slow console or an
// unread pipe takes: seconds per megabyte at a serial console's pace, the daemon frozen for all
// its clients meanwhile. Both copies are cut to a length that every datagram holds, mark
// included, so one message costs its readers a bounded time.
constexpr size_t kMessageLimit = 8192;
constexpr char kCutMark[] = " [cut]";

// GLib levels to syslog priorities; several level bits at once, or none, count as a notice.
int log_level_to_priority(GLogLevelFlags level) {
  switch (level & ~(G_LOG_FLAG_RECURSION | G_LOG_FLAG_FATAL)) {
    case G_LOG_LEVEL_ERROR:
    case G_LOG_LEVEL_CRITICAL:
      return LOG_ERR;
    case G_LOG_LEVEL_WARNING:
      return LOG_WARNING;
    case G_LOG_LEVEL_MESSAGE:
      return LOG_NOTICE;
    case G_LOG_LEVEL_INFO:
      return LOG_INFO;
    case G_LOG_LEVEL_DEBUG:
      return LOG_DEBUG;
    default:
      return LOG_NOTICE;
  }
}

// What of a message its copies keep: the whole of it, or its first `kept` bytes and the mark.
struct Copy {
  bool cut;
  int kept;
};

Copy copyOf(const gchar *message) {
  if (strnlen(message, kMessageLimit + 1) <= kMessageLimit) return {false, 0};
  size_t keep = kMessageLimit - (sizeof kCutMark - 1);
  // Not inside a UTF-8 sequence: back to the start of the character that would be split, at most
  // three bytes back, so that a message that is not UTF-8 keeps its copies.
  for (int back = 0; back < 3 && keep > 0 && (static_cast<unsigned char>(message[keep]) & 0xC0) == 0x80; ++back)
    --keep;
  return {true, static_cast<int>(keep)};
}

void toSyslog(int priority, const gchar *message, Copy copy) {
  if (copy.cut)
    syslog(priority, "%.*s%s", copy.kept, message, kCutMark);
  else
    syslog(priority, "%s", message);
}

void toStandardOutput(const gchar *message, Copy copy) {
  if (copy.cut)
    printf("%.*s%s\n", copy.kept, message, kCutMark);
  else
    puts(message);
}

}  // namespace

extern "C" void init_tobrel_log(const char *ident, gint *threshold) {
  openlog(ident, LOG_PID | LOG_CONS | LOG_NDELAY, LOG_LOCAL1);
  g_log_set_default_handler(g_log_handler, threshold);
}

extern "C" void g_log_handler(const gchar * /*log_domain*/, GLogLevelFlags log_level,
                              const gchar *message, gpointer user_data) {
  const int priority = log_level_to_priority(log_level);
  const Copy copy = copyOf(message);
  if (priority <= *static_cast<const gint *>(user_data)) toSyslog(priority, message, copy);
  // The echo looks at the level value whole, flags included: only an error-level message
  // without the fatal flag stays off standard output.
  if (static_cast<int>(log_level) > 5) toStandardOutput(message, copy);
  // GLib ends the process once a fatal message is handled, and the buffer of an output that is
  // a file or pipe would go with it, this echo and the ones before it.
  if (log_level & G_LOG_FLAG_FATAL) fflush(stdout);
}
