// Hostile semantic documents: for each, the time parseSemantic takes and how far the resident
// size grows above where it stood before the call (peak minus start, from /proc), measured in a
// child of its own under an app isolate, the log dropped but for the first DEBUG line, shown
// when the document is not converted. A case still running after the limit is killed and
// reported so.
//
//   semantic_bench [LIMIT_SECONDS [NAME_PART]]
//
// LIMIT_SECONDS defaults to 120; with NAME_PART, only the cases whose name holds it run.
#include <glib.h>
#include <iconv.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <v8.h>

#include "engine.h"
#include "semantic.h"
#include "semantic_documents.h"

namespace {

double nowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

long statusKb(const char* field) {
  std::ifstream file("/proc/self/status");
  for (std::string line; std::getline(file, line);)
    if (line.compare(0, strlen(field), field) == 0) return atol(line.c_str() + strlen(field) + 1);
  return -1;
}

// The first DEBUG line of the parse (a refusal, or libxml2's first error); the rest is dropped.
std::string g_firstDebug;
void keepFirstDebug(const gchar*, GLogLevelFlags level, const gchar* message, gpointer) {
  if ((level & G_LOG_LEVEL_DEBUG) != 0 && g_firstDebug.empty()) g_firstDebug = message;
}

// " a0=\"\" a1=\"\" ..." with `count` attributes named `prefix`N.
std::string attributes(int count, const char* prefix = "a", const char* value = "") {
  std::string out;
  for (int i = 0; i < count; ++i) out += std::string(" ") + prefix + std::to_string(i) + "=\"" + value + "\"";
  return out;
}

std::string repeat(const std::string& piece, int times) {
  std::string out;
  out.reserve(piece.size() * static_cast<size_t>(times));
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

std::string wide(int count) { return "<semantic" + attributes(count) + "><c>1</c></semantic>"; }

// The text in IBM037 (EBCDIC), or empty when the system cannot convert it.
std::string ebcdic(const std::string& text) {
  iconv_t cd = iconv_open("IBM037", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return "";
  std::string out(text.size(), '\0');  // one byte for each of these characters
  char* in = const_cast<char*>(text.data());
  char* to = &out[0];
  size_t inLeft = text.size(), outLeft = out.size();
  const bool done = iconv(cd, &in, &inLeft, &to, &outLeft) != static_cast<size_t>(-1);
  iconv_close(cd);
  out.resize(done ? out.size() - outLeft : 0);
  return out;
}

struct Case {
  const char* name;
  std::string text;
};

// Each way past the scan that libxml2 2.9 opens by reading on after an error, and each cost
// that grows with the text inside every bound on its constructs: at a size that blocked an app
// for tens of seconds or more (`blocking`), or at about 60 KB.
std::vector<Case> pastTheScan(bool blocking) {
  std::vector<Case> all;
  all.push_back({blocking ? "SYSTEM literal cut at 50,001 bytes: 1,000 defaults x 100,000 elements"
                          : "SYSTEM literal cut at 50,001 bytes: 300 defaults x 1,200 elements",
                 tobrel_test::systemLiteralCut(blocking ? 1000 : 300, blocking ? 100000 : 1200)});
  // Each instruction stays under the 1,000,000 bytes up to which the old scan trusted libxml2 to
  // read it whole.
  all.push_back({blocking ? "4 x (PI target of 50,001 bytes, a tag of 115,000 attributes behind it)"
                          : "PI target of 50,001 bytes, a tag of 1,000 attributes behind it",
                 tobrel_test::longInstructionTargets(blocking ? 4 : 1, blocking ? 115000 : 1000)});
  all.push_back({blocking ? "4 x ('--->' in the body, a tag of 120,000 attributes behind it)"
                          : "'--->' in the body, a tag of 6,000 attributes behind it",
                 tobrel_test::commentsReadOn(blocking ? 4 : 1, blocking ? 120000 : 6000)});
  all.push_back({blocking ? "'--->' in the prolog: 3,000 defaults x 28,000 elements"
                          : "'--->' in the prolog: 1,000 defaults x 11,000 elements",
                 tobrel_test::commentReadOnInProlog(blocking ? 3000 : 1000, blocking ? 28000 : 11000)});
  all.push_back({blocking ? "'<!--' 400,000 times" : "'<!--' 15,000 times",
                 tobrel_test::commentOpenings(blocking ? 400000 : 15000)});
  // New names: each goes into libxml2's dictionary, and becomes a property.
  const size_t size = blocking ? 16u * 1024 * 1024 : 60000;
  int names = 0;
  all.push_back({blocking ? "distinct names, 16 MiB" : "distinct names, 60 KB", tobrel_test::distinctNames(size, &names)});
  all.push_back({blocking ? "'<a/>x', 16 MiB" : "'<a/>x', 60 KB",
                 "<s>" + repeat("<a/>x", static_cast<int>((size - 16) / 5)) + "</s>"});
  all.push_back(
      {blocking ? "900,000 '&'" : "60,000 '&'", "<s>" + std::string(blocking ? 900000 : 60000, '&') + "</s>"});
  return all;
}

std::vector<Case> cases() {
  std::vector<Case> all;
  all.push_back({"one tag, 12,500 attributes", wide(12500)});
  all.push_back({"one tag, 100,000 attributes", wide(100000)});
  all.push_back({"one tag, 100,000 namespace declarations",
                 "<semantic" + attributes(100000, "xmlns:p", "u") + "><c>1</c></semantic>"});
  all.push_back({"ATTLIST namespace default, 10,000 elements",
                 "<!DOCTYPE s [<!ATTLIST b xmlns CDATA \"" + std::string(50000, 'x') + "\">]><s>" +
                     repeat("<b/>", 10000) + "</s>"});
  all.push_back({"100,000 attributes in IBM037",
                 ebcdic("<?xml version=\"1.0\" encoding=\"IBM037\"?>" + wide(100000))});
  all.push_back({"100,000 attributes after a control character in a comment",
                 "<semantic><!-- \x01 <c" + attributes(100000) + "/> --></semantic>"});
  // 250 levels, each declaring 1,000 namespaces, then 100,000 empty children at the bottom.
  all.push_back({"250 x 1,000 nested namespaces, 100,000 children",
                 repeat("<n" + attributes(1000, "xmlns:p", "u") + ">", 250) + repeat("<c/>", 100000) +
                     repeat("</n>", 250)});
  // The same, at the bounds: 4 declarations on each of 250 levels, 1,000 in all.
  all.push_back({"250 x 4 nested namespaces, 4,000,000 children",
                 repeat("<n" + attributes(4, "xmlns:p", "u") + ">", 250) + repeat("<c/>", 4000000) +
                     repeat("</n>", 250)});
  // As much as one frame may carry, in start tags of 1,000 attributes each.
  std::string tags = "<semantic>";
  const std::string tag = "<c" + attributes(1000) + "/>";
  while (tags.size() + tag.size() < 16u * 1024 * 1024 - 64) tags += tag;
  all.push_back({"16 MiB of tags with 1,000 attributes", tags + "</semantic>"});
  all.push_back({"16 MiB of empty elements", "<semantic>" + repeat("<c/>", 4 * 1024 * 1024 - 8) + "</semantic>"});
  for (bool blocking : {true, false}) {
    for (Case& c : pastTheScan(blocking)) all.push_back(std::move(c));
  }
  return all;
}

// In the child: one parse, its time and growth on standard output.
void measure(const Case& c) {
  g_log_set_default_handler(keepFirstDebug, nullptr);
  v8::Isolate* isolate = newAppIsolate();
  {
    v8::Isolate::Scope isolateScope(isolate);
    v8::HandleScope scope(isolate);
    v8::Local<v8::Context> context = v8::Context::New(isolate);
    v8::Context::Scope contextScope(context);
    v8::Local<v8::Object> target = v8::Object::New(isolate);
    const long before = statusKb("VmRSS:");
    const double start = nowMs();
    parseSemantic(isolate, c.text.c_str(), target);
    const double ms = nowMs() - start;
    const long peak = statusKb("VmHWM:");
    v8::Local<v8::Array> names;
    const bool converted = target->GetOwnPropertyNames(context).ToLocal(&names) && names->Length() > 0;
    const std::string why = g_firstDebug.substr(0, 60);
    printf("%-72s %9zu bytes %10.1f ms %8ld kB more   %s\n", c.name, c.text.size(), ms, peak - before,
           converted ? "converted" : ("not converted: " + why).c_str());
  }
  fflush(stdout);
  _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  const int limit = argc > 1 ? atoi(argv[1]) : 120;
  if (limit <= 0 || argc > 3) {
    fprintf(stderr, "usage: %s [LIMIT_SECONDS [NAME_PART]]\n", argv[0]);
    return 2;
  }
  const char* part = argc > 2 ? argv[2] : "";
  initEngine();
  for (const Case& c : cases()) {
    if (strstr(c.name, part) == nullptr) continue;
    fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) measure(c);
    const double start = nowMs();
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (nowMs() - start > limit * 1e3) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        printf("%-72s %9zu bytes   over %d s, killed\n", c.name, c.text.size(), limit);
        break;
      }
      usleep(20000);
    }
  }
  return 0;
}
