// The global `http` in real app children against the web stand-in: what reaches the server for
// each call shape, what the script gets back for each kind of reply, the failures and their
// WARNING codes, and verified TLS under the services' real names (service_net.h).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <v8.h>

#include "app_child.h"
#include "msgd_process.h"
#include "raw_server.h"
#include "script_env.h"
#include "service_net.h"
#include "silent_server.h"
#include "temp_dir.h"
#include "web_standin.h"

using ::testing::HasSubstr;
using ::testing::Not;
using tobrel_test::AppChildOptions;
using tobrel_test::RawServer;
using tobrel_test::httpReply;
using tobrel_test::repeat;
using tobrel_test::RunResult;
using tobrel_test::TempDir;
using tobrel_test::WebRequest;
using tobrel_test::WebStandIn;

namespace {

const char* const kHttpDescriptor = "<descriptor><accesses><access>http</access></accesses></descriptor>\n";

// Writes an app granted "http" whose main.js is kTryFunction, `body` (PORT replaced) and exit().
void writeHttpApp(const TempDir& apps, const std::string& body, int port,
                  const std::map<std::string, std::string>& files = {}) {
  std::map<std::string, std::string> extra = files;
  extra["descriptor.xml"] = kHttpDescriptor;
  const std::string mainJs =
      std::string(tobrel_test::kTryFunction) + tobrel_test::replaceAll(body, "PORT", std::to_string(port)) + "exit();\n";
  tobrel_test::writeApp(apps, "app", mainJs, extra);
}

RunResult runHttpApp(const TempDir& apps, int timeoutMs = 30000) {
  AppChildOptions options;
  options.run.timeoutMs = timeoutMs;
  return tobrel_test::runAppChild(apps.path(), "app PLAIN inst", options);
}

// The request whose target is `target`, or an empty one.
WebRequest requestTo(const std::vector<WebRequest>& requests, const std::string& target) {
  for (const WebRequest& request : requests)
    if (request.target == target) return request;
  return WebRequest();
}

// The log's end, for failure messages: app logs here are too long to print whole.
std::string tail(const std::string& log) { return log.size() <= 3000 ? log : "..." + log.substr(log.size() - 3000); }

// The web request bounds shortened by 60: a connect in 500 ms, a stall of 1 s (libcurl counts
// whole seconds). The app's other limits shrink alike (10000 ms to be granted: 166 ms).
const char* const kShortHttpBounds = "TOBRELVM_TIME_DIVISOR=60";

// A server that accepts and then says nothing.
void saysNothing(int, const std::atomic<bool>&) {}

// The milliseconds that a script's timed() call logged for `tag` ("<tag> ... after <ms>"), or -1.
long loggedWait(const std::string& log, const std::string& tag) {
  const std::string marker = "JSLOG: " + tag + " ";
  const size_t line = log.find(marker);
  if (line == std::string::npos) return -1;
  const size_t after = log.find(" after ", line);
  return after == std::string::npos ? -1 : strtol(log.c_str() + after + 7, nullptr, 10);
}

// Script text: timed(tag, f) logs "<tag> <JSON of f()> after <ms>".
const char* const kTimedFunction =
    "function timed(tag, f) {\n"
    "  var start = Date.now(), result = f();\n"
    "  log(tag + ' ' + JSON.stringify(result) + ' after ' + (Date.now() - start));\n"
    "}\n";

}  // namespace


TEST(Http, ObjectOnlyWithItsAccessWordAndMethodsInOrder) {
  TempDir apps;
  tobrel_test::writeApp(apps, "without", "log('http ' + typeof http); exit();");
  RunResult without = tobrel_test::runAppChild(apps.path(), "without PLAIN i");
  EXPECT_LOG(without.err, ("JSLOG: http undefined\n"));
  tobrel_test::writeApp(apps, "with", "log('methods ' + Object.keys(http).join(',')); exit();",
                        {{"descriptor.xml", kHttpDescriptor}});
  RunResult with = tobrel_test::runAppChild(apps.path(), "with PLAIN i");
  EXPECT_LOG(with.err, ("JSLOG: methods get,post,get2,post2\n"));
}

// Every call shape against one stand-in: the request as it arrived (method, headers in order,
// body), and calls that must send nothing.
TEST(Http, RequestsArriveAsTheScriptShapedThem) {
  WebStandIn web;
  ASSERT_TRUE(web.start()) << web.error();
  struct Case {
    const char* call;     // U is the stand-in's base URL
    const char* target;   // null: the call throws and sends nothing
    const char* method;
    std::vector<std::string> headers;  // lines that must be there, in this order
    std::string body;
    const char* threw;    // the exception text when target is null
  };
  std::string blanks = "{";
  std::string blanksBody;
  for (int i = 0; i < 2000; ++i) {
    blanks += std::string(i == 0 ? "" : ",") + "'k" + std::to_string(i) + "': ' '";
    blanksBody += std::string(i == 0 ? "" : "&") + "k" + std::to_string(i) + "=%20";
  }
  blanks += "}";
  const std::string file = std::string("head\0\x01\xff tail", 12);
  const std::vector<Case> cases = {
      {"http.get2(U + '/h1', {A: '1', 'X-Two': 'two'}, 'extra').content", "/h1", "GET", {"A: 1", "X-Two: two"}, "", nullptr},
      {"http.get(U + '/h2', 'a: b')", "/h2", "GET", {}, "", nullptr},
      {"http.get(U + '/h3', [{A: '1'}, 7, {B: '2'}])", "/h3", "GET", {"A: 1", "B: 2"}, "", nullptr},
      {"http.get(U + '/h4', {N: 5, O: {}})", "/h4", "GET", {"N: 5", "O: [object Object]"}, "", nullptr},
      {"http.post(U + '/p1', {})", "/p1", "POST", {"Content-Length: 0"}, "", nullptr},
      {"http.post2(U + '/p2', {}, {}, true).content", "/p2", "GET", {}, "", nullptr},
      {"http.post(U + '/p3', {a: 'x y', b: '\\u00e9'})", "/p3", "POST",
       {"Content-Type: application/x-www-form-urlencoded"}, "a=x%20y&b=%C3%A9", nullptr},
      {"http.post(U + '/p4', {a: {}, b: '1'})", "/p4", "POST", {}, "a=%5Bobject%20Object%5D&b=1", nullptr},
      {"http.post(U + '/p5', {v: '\\u00e9'.repeat(4000)})", "/p5", "POST", {}, "v=" + repeat("%C3%A9", 4000), nullptr},
      {"http.post(U + '/p6', BLANKS)", "/p6", "POST", {}, blanksBody, nullptr},
      {"http.post(U + '/p7', {f: file.read('data.bin')})", "/p7", "POST", {"Content-Length: 12"}, file, nullptr},
      {"http.post(U + '/p8', {f: {}})", "/p8", "POST", {"Content-Length: 0"}, "", nullptr},
      {"http.post(U + '/p9', {f: file.read('missing.bin')})", "/p9", "POST", {"Content-Length: 0"}, "", nullptr},
      {"http.post(U + '/p10', {f: file.read('folder')})", "/p10", "POST", {"Content-Length: 0"}, "", nullptr},
      {"http.post(U + '/p11', {a: '1'}, {'X-H': 'v'})", "/p11", "POST", {"X-H: v"}, "a=1", nullptr},
      {"http.post2(U + '/p12', {a: '1'}, {}, 'yes').content", "/p12", "POST", {}, "a=1", nullptr},
      {"http.post2(U + '/p13', {}, 'not headers', true, 'more').content", "/p13", "GET", {}, "", nullptr},
      // Symbol keys are no names: left out, and not counted against a lone file object.
      {"http.get2(U + '/s1', {[Symbol('k')]: 'v', A: '1'}).content", "/s1", "GET", {"A: 1"}, "", nullptr},
      {"http.get(U + '/s2', [{[Symbol.iterator]: 'v', B: '2'}])", "/s2", "GET", {"B: 2"}, "", nullptr},
      {"http.post(U + '/s3', {[Symbol('p')]: 'v', a: '1'})", "/s3", "POST", {}, "a=1", nullptr},
      {"http.post(U + '/s4', {[Symbol('p')]: 'v', f: file.read('data.bin')})", "/s4", "POST", {"Content-Length: 12"},
       file, nullptr},
      {"http.post(U + '/p15', {v: 'x'.repeat(1100000)})", "/p15", "POST", {"Expect: 100-continue"},
       "v=" + std::string(1100000, 'x'), nullptr},
      {"http.get()", nullptr, nullptr, {}, "", "Signature error function"},
      {"http.get(5)", nullptr, nullptr, {}, "", "Signature error function"},
      {"http.get2(5)", nullptr, nullptr, {}, "", "Signature error function"},
      {"http.post(U + '/none')", nullptr, nullptr, {}, "", "Signature error function"},
      {"http.post2(U + '/none', 'a=b')", nullptr, nullptr, {}, "", "Signature error function"},
      {"http.post(5, {})", nullptr, nullptr, {}, "", "Signature error function"},
      {"http.get(U + '/none', {A: {toString: function () { throw 'own'; }}})", nullptr, nullptr, {}, "", "own"},
      {"http.post(U + '/none', {a: {toString: function () { throw 'mine'; }}, b: 1})", nullptr, nullptr, {}, "",
       "mine"},
  };
  std::string js = "var U = 'http://127.0.0.1:PORT';\nvar BLANKS = " + blanks + ";\n";
  for (size_t i = 0; i < cases.size(); ++i) js += "t(" + std::to_string(i) + ", function () { return " +
                                                 cases[i].call + "; });\n";
  TempDir apps;
  writeHttpApp(apps, js, web.port(), {{"data.bin", file}, {"folder/x", "x"}});
  RunResult r = runHttpApp(apps);
  ASSERT_TRUE(r.exited && r.exitCode == 0) << r.describe() << "\n" << tail(r.err);

  size_t expected = 0;
  for (const Case& c : cases) expected += c.target != nullptr ? 1 : 0;
  ASSERT_TRUE(web.waitRequests(expected));
  const std::vector<WebRequest> requests = web.requests();
  EXPECT_EQ(requests.size(), expected) << web.transcript();
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.call);
    if (c.target == nullptr) {
      EXPECT_LOG(r.err, ("JSLOG: " + std::to_string(i) + " threw " + c.threw + "\n"));
      continue;
    }
    EXPECT_LOG(r.err, ("JSLOG: " + std::to_string(i) + " returned \"not found\"\n"));
    const WebRequest request = requestTo(requests, c.target);
    EXPECT_EQ(request.method, c.method);
    EXPECT_EQ(request.body, c.body);
    size_t from = 0;
    for (const std::string& line : c.headers) {
      auto at = std::find(request.headers.begin() + from, request.headers.end(), line);
      EXPECT_NE(at, request.headers.end()) << "missing or out of order: " << line;
      if (at != request.headers.end()) from = at - request.headers.begin() + 1;
    }
  }
  // Only what the script gave: a headers value that is no object adds nothing.
  EXPECT_EQ(requestTo(requests, "/h2").headers.size(), requestTo(requests, "/h1").headers.size() - 2);
  EXPECT_EQ(requestTo(requests, "/s1").headers.size(), requestTo(requests, "/h1").headers.size() - 1);
  EXPECT_THAT(web.transcript() + r.err, Not(HasSubstr("Symbol(")));
  // The body's log lines, the text one in full.
  EXPECT_LOG(r.err, ("WARNING: http data the end : a=x%20y&b=%C3%A9 \n"));
  EXPECT_LOG(r.err, ("DEBUG: httpCall datapost.len : -1\n"));
  EXPECT_LOG(r.err, ("DEBUG: httpCall datapost.len : 12\n"));
  EXPECT_LOG(r.err, ("DEBUG: HEADER X-Two => two\n"));
}

// A form: text parts and file parts in order, each with its name; objects that are not files add
// nothing, and a form without a part is a GET.
TEST(Http, FormPartsArriveInOrder) {
  WebStandIn web;
  ASSERT_TRUE(web.start()) << web.error();
  const std::string file = std::string("bin\0ary", 7);
  TempDir apps;
  writeHttpApp(apps,
               "var U = 'http://127.0.0.1:PORT';\n"
               "t(0, function () { return http.post2(U + '/f1', {t: 'x y', f: file.read('photo.jpg'), o: {},"
               " [Symbol('s')]: 'z', u: '\\u00e9'}, {}, true).content; });\n"
               "t(1, function () { return http.post2(U + '/f2', {o: {}, g: function () {}}, {}, true).content; });\n"
               "t(2, function () { return http.post(U + '/f3', {f: file.read('nothing.jpg')}, {}, true); });\n",
               web.port(), {{"photo.jpg", file}});
  RunResult r = runHttpApp(apps);
  ASSERT_TRUE(r.exited && r.exitCode == 0) << r.describe() << "\n" << tail(r.err);
  ASSERT_TRUE(web.waitRequests(2));
  const std::vector<WebRequest> requests = web.requests();
  const WebRequest form = requestTo(requests, "/f1");
  EXPECT_EQ(form.method, "POST");
  const std::string type = form.header("Content-Type");
  ASSERT_THAT(type, HasSubstr("multipart/form-data; boundary="));
  const std::string boundary = "--" + type.substr(type.find("boundary=") + 9);
  const std::string expected = boundary + "\r\nContent-Disposition: form-data; name=\"t\"\r\n\r\nx y\r\n" + boundary +
                               "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"photo.jpg\"\r\n"
                               "Content-Type: image/jpeg\r\n\r\n" + file + "\r\n" + boundary +
                               "\r\nContent-Disposition: form-data; name=\"u\"\r\n\r\n\xc3\xa9\r\n" + boundary +
                               "--\r\n";
  EXPECT_EQ(form.body, expected);
  EXPECT_EQ(requestTo(requests, "/f2").method, "GET");
  // A file part whose file is missing cannot be sent: the transfer fails before any request.
  EXPECT_LOG(r.err, ("JSLOG: 2 returned \"curl error\"\n"));
  EXPECT_EQ(requestTo(requests, "/f3").method, "");
}

// Each kind of reply and what the script reads from it: charsets from the body's declaration or
// the header, conversions that need more room, NUL bytes, empty bodies, statuses that are
// returned as they are.
TEST(Http, RepliesComeBackInUtf8) {
  WebStandIn web;
  const std::string latin1 = "Content-Type: text/plain; charset=iso-8859-1";
  const std::string padding(200, ' ');
  struct Case {
    const char* name;
    std::string raw;
    std::string content;  // as the script's escape() shows it, for bytes beyond ASCII
  };
  const std::vector<Case> cases = {
      {"decl-first", httpReply("200 OK", {"Content-Type: text/xml; charset=utf-8"},
                               "<?xml version='1.0' encoding='iso-8859-1'?><a>\xe9</a>"),
       "%3C%3Fxml%20version%3D%271.0%27%20encoding%3D%27iso-8859-1%27%3F%3E%3Ca%3E%E9%3C/a%3E"},
      {"decl-late", httpReply("200 OK", {"Content-Type: text/xml; charset=windows-1252"},
                              padding + "<?xml encoding='iso-8859-1'?>\x80"),
       repeat("%20", 200) + "%3C%3Fxml%20encoding%3D%27iso-8859-1%27%3F%3E%u20AC"},
      {"header-utf8", httpReply("200 OK", {"Content-Type: text/plain; charset=utf-8"}, "caf\xc3\xa9"), "caf%E9"},
      {"header-1252", httpReply("200 OK", {"Content-Type: text/plain; charset=windows-1252"}, "caf\xe9 \x80"),
       "caf%E9%20%u20AC"},
      {"long-latin1", httpReply("200 OK", {latin1}, repeat("\xe9", 30000)), repeat("%E9", 30000)},
      {"unknown", httpReply("200 OK", {"Content-Type: text/plain; charset=x-no-such-set"}, "abc"), "abc"},
      // A terminal sequence as the name: shown escaped wherever it is printed.
      {"escape", httpReply("200 OK", {"Content-Type: text/plain; charset=\x1b[2J\x1b]0;x"}, "abc"), "abc"},
      {"invalid", httpReply("200 OK", {"Content-Type: text/plain; charset=us-ascii"}, "ab\xc3\xa9"), "ab%E9"},
      {"empty", httpReply("200 OK", {latin1}, ""), ""},
      {"nul", httpReply("200 OK", {"Content-Type: application/octet-stream"}, std::string("a\0b", 3)), "a%00b"},
      {"no-content", "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n", ""},
      {"moved", httpReply("301 Moved Permanently", {"Location: /header-utf8"}, "moved"), "moved"},
      {"missing", httpReply("404 Not Found", {}, "gone"), "gone"},
  };
  for (const Case& c : cases) web.reply(c.name, c.raw);
  ASSERT_TRUE(web.start()) << web.error();
  std::string js = "var U = 'http://127.0.0.1:PORT/';\n";
  for (size_t i = 0; i < cases.size(); ++i)
    js += "t(" + std::to_string(i) + ", function () { return escape(http.get(U + '" + cases[i].name + "')); });\n";
  js += "var r = http.get2(U + 'no-content');\n"
        "log('204 header ' + JSON.stringify(r.header.split('\\r\\n')[0]) + ' ' + Object.keys(r).join(','));\n"
        "var big = http.get(U + 'generated/3000000');\n"
        "log('big ' + big.length + ' ' + (big === 'a'.repeat(3000000)));\n";
  TempDir apps;
  writeHttpApp(apps, js, web.port());
  RunResult r = runHttpApp(apps);
  ASSERT_TRUE(r.exited && r.exitCode == 0) << r.describe() << "\n" << tail(r.err);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_LOG(r.err, ("JSLOG: " + std::to_string(i) + " returned \"" + cases[i].content + "\"\n"));
  }
  EXPECT_LOG(r.err, ("JSLOG: 204 header \"HTTP/1.1 204 No Content\" header,content\n"));
  EXPECT_LOG(r.err, ("JSLOG: big 3000000 true\n"));
  // The lines of the detection and of the failed conversions.
  EXPECT_LOG(r.err, ("DEBUG: encoding: ISO-8859-1\n"));
  EXPECT_LOG(r.err, ("DEBUG: encoding: WINDOWS-1252\n"));
  EXPECT_LOG(r.err, ("DEBUG: already UTF-8\n"));
  EXPECT_LOG(r.err, ("DEBUG: encoding not in data\n"));
  EXPECT_LOG(r.err, ("DEBUG: encoding not in header\n"));
  EXPECT_LOG(r.err, ("DEBUG: in remaining 0 out remaining "));
  EXPECT_LOG(r.out, ("Failed to iconv_open X-NO-SUCH-SET to UTF-8.\n"));
  EXPECT_LOG(r.out, ("Failed to iconv_open \\033[2J\\033]0;X to UTF-8.\n"));
  EXPECT_LOG(r.err, ("DEBUG: encoding: \\033[2J\\033]0;X\n"));
  EXPECT_EQ((r.out + r.err).find('\x1b'), std::string::npos);
  EXPECT_LOG(r.out, ("Fail to convert characters to new code set in remaining 2 out remaining "));
  // Redirections are not followed: one request for the 301, none for its target.
  ASSERT_TRUE(web.waitRequests(cases.size() + 2));
  int toTarget = 0;
  for (const WebRequest& request : web.requests()) toTarget += request.target == "/header-utf8" ? 1 : 0;
  EXPECT_EQ(toTarget, 1);
}

// Transfers that fail: the script gets "curl error" (and the header text received, here none),
// the log names libcurl's code.
TEST(Http, FailedTransfersGiveCurlError) {
  WebStandIn web;
  web.reply("bare", "no status line here\n");
  ASSERT_TRUE(web.start()) << web.error();
  // A port that nobody listens on: bound, never listening.
  const int closed = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(closed, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
  socklen_t length = sizeof where;
  getsockname(closed, reinterpret_cast<sockaddr*>(&where), &length);
  const int refused = ntohs(where.sin_port);
  struct Case {
    std::string url;
    int code;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:" + std::to_string(refused) + "/x", 7},
      {"http://127.0.0.1:PORT/bare", 1},
      {"file:///etc/hostname", 1},
      {"ftp://127.0.0.1:PORT/x", 1},
      {"http://", 3},
      {"http://127.0.0.1:PORT/u\\r\\nX-Injected: 1", 3},
      {"http://127.0.0.1:PORT/u\\nX-Injected: 1", 3},
  };
  std::string js;
  for (size_t i = 0; i < cases.size(); ++i) {
    js += "t(" + std::to_string(i) + ", function () { var r = http.get2('" + cases[i].url +
          "'); return [r.content, r.header]; });\n";
  }
  js += "t('post', function () { return http.post('file:///etc/hostname', {a: 1}); });\n";
  TempDir apps;
  writeHttpApp(apps, js, web.port());
  RunResult r = runHttpApp(apps);
  close(closed);
  ASSERT_TRUE(r.exited && r.exitCode == 0) << r.describe() << "\n" << tail(r.err);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].url);
    EXPECT_LOG(r.err, ("JSLOG: " + std::to_string(i) + " returned [\"curl error\",\"\"]\n"));
    EXPECT_LOG(r.err, ("WARNING: curl error code: " + std::to_string(cases[i].code) + "\n"));
  }
  EXPECT_LOG(r.err, ("JSLOG: post returned \"curl error\"\n"));
  EXPECT_LOG(r.err, ("DEBUG: curl error : curl error\n"));
  // A URL with a line break is never sent.
  for (const WebRequest& request : web.requests()) EXPECT_NE(request.target.compare(0, 2, "/u"), 0) << request.target;
  // The file's content never reaches the script.
  EXPECT_EQ(r.err.find(tobrel_test::readFile("/etc/hostname")), std::string::npos);
}

// A CR or LF inside a script's header name or value would add header lines of the script's own,
// or a whole second request on the connection: such a request is not made at all.
TEST(Http, HeaderLinesWithCrOrLfAreNotSent) {
  WebStandIn web;
  ASSERT_TRUE(web.start()) << web.error();
  // U is the stand-in's base URL; every call names a header A, B or C.
  const std::vector<std::string> calls = {
      "http.get2(U + '/v', {A: 'x\\r\\nX-Injected: 1'})",
      "http.get2(U + '/lf', {A: 'x\\nX-Injected: 1'})",
      "http.get2(U + '/cr', {A: 'x\\rX-Injected: 1'})",
      "http.get2(U + '/n', {'X-Injected: 1\\r\\nA': 'x'})",
      "http.get2(U + '/late', [{B: 'ok'}, 7, {C: 'x\\r\\n\\r\\nGET /smuggled HTTP/1.1\\r\\nHost: h\\r\\n'}])",
      "http.post2(U + '/p', {a: 1}, {A: {toString: function () { return '1\\r\\nX-Injected: 1'; }}})",
      "http.post2(U + '/f', {a: 'x'}, {A: '\\n'}, true)",
      // Characters whose low byte is CR and LF: header text goes one byte per character.
      "http.get2(U + '/wide', {A: 'x\\u010d\\u010aX-Injected: 1'})",
  };
  std::string js = "var U = 'http://127.0.0.1:PORT';\n";
  for (size_t i = 0; i < calls.size(); ++i)
    js += "t(" + std::to_string(i) + ", function () { var r = " + calls[i] + "; return [r.content, r.header]; });\n";
  js += "t('after', function () { return http.get(U + '/after', {A: 'fine'}); });\n";
  TempDir apps;
  writeHttpApp(apps, js, web.port());
  RunResult r = runHttpApp(apps);
  ASSERT_TRUE(r.exited && r.exitCode == 0) << r.describe() << "\n" << tail(r.err);
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(calls[i]);
    EXPECT_LOG(r.err, ("JSLOG: " + std::to_string(i) + " returned [\"curl error\",\"\"]\n"));
  }
  EXPECT_LOG(r.err, ("JSLOG: after returned \"not found\"\n"));
  EXPECT_EQ(tobrel_test::countOf(r.err, "WARNING: http request not made: "), 8) << tail(r.err);
  EXPECT_EQ(tobrel_test::countOf(r.err, "WARNING: http request not made: CR or LF in a header value (A)\n"), 6);
  EXPECT_LOG(r.err, ("WARNING: http request not made: CR or LF in a header value (C)\n"));
  EXPECT_LOG(r.err, ("WARNING: http request not made: CR or LF in a header name (X-Injected: 1\\r\\nA)\n"));
  EXPECT_LOG(r.err, ("DEBUG: curl error : curl error\n"));
  // Only the last request reached the server, with nothing of the refused ones.
  ASSERT_TRUE(web.waitRequests(1));
  const std::vector<WebRequest> requests = web.requests();
  ASSERT_EQ(requests.size(), 1u) << web.transcript();
  EXPECT_EQ(requests[0].target, "/after");
  EXPECT_EQ(requests[0].header("A"), "fine");
  EXPECT_FALSE(requests[0].hasHeader("X-Injected"));
  EXPECT_FALSE(requests[0].hasHeader("B"));
  EXPECT_THAT(web.transcript(), Not(HasSubstr("smuggled")));
}

// Header names that are not tokens, header values with a control character (tab aside), and a
// NUL that would cut a header value, the URL or a form name short: such a request is not made.
// Characters beyond Latin-1 count by the byte that is sent (their low byte). The requests that
// come close to the rule go out as they are.
TEST(Http, RequestsWithControlCharactersOrANulAreNotMade) {
  WebStandIn web;
  ASSERT_TRUE(web.start()) << web.error();
  struct Refused {
    const char* call;     // U is the stand-in's base URL
    const char* warning;  // after "WARNING: http request not made: "
  };
  const std::vector<Refused> refused = {
      {R"(http.get2(U + '/vt', {A: 'x\u000bX-Injected: 1'}))", "control character in a header value (A)"},
      {R"(http.get2(U + '/ff', {A: 'x\fy'}))", "control character in a header value (A)"},
      {R"(http.get2(U + '/nul', {A: 'x\0y'}))", "control character in a header value (A)"},
      {R"(http.get2(U + '/del', {A: 'x\x7fy'}))", "control character in a header value (A)"},
      {R"(http.get2(U + '/soh', {A: 'x\x01y'}))", "control character in a header value (A)"},
      {R"(http.get2(U + '/us', {A: 'x\x1fy'}))", "control character in a header value (A)"},
      {R"(http.get2(U + '/c0', [{B: 'ok'}, {A: '\x1b[0m'}]))", "control character in a header value (A)"},
      {R"(http.get2(U + '/wide-vt', {A: 'x\u010by'}))", "control character in a header value (A)"},
      {R"(http.get2(U + '/wide-nul', {A: 'x\u0100y'}))", "control character in a header value (A)"},
      {R"(http.get2(U + '/tab', {'X\tA': '1'}))", "character not allowed in a header name (X\\tA)"},
      {R"(http.get2(U + '/space', {'X A': '1'}))", "character not allowed in a header name (X A)"},
      {R"(http.get2(U + '/colon', {'X:A': '1'}))", "character not allowed in a header name (X:A)"},
      {R"(http.get2(U + '/semicolon', {'A;': '1'}))", "character not allowed in a header name (A;)"},
      {R"(http.get2(U + '/name-nul', {'X\0A': '1'}))", "character not allowed in a header name (X\\000A)"},
      {R"(http.get2(U + '/name-vt', {'X\vA': '1'}))", "character not allowed in a header name (X\\vA)"},
      {R"(http.get2(U + '/latin', {'\u00e9': '1'}))", "character not allowed in a header name (\\351)"},
      {R"(http.get2(U + '/wide-colon', {'X\u013aA': '1'}))", "character not allowed in a header name (X:A)"},
      {R"(http.get2(U + '/empty', {'': '1'}))", "empty header name ()"},
      {R"(http.post2(U + '/post', {a: 1}, {A: 'x\fy'}))", "control character in a header value (A)"},
      {R"(http.post2(U + '/form', {a: 'x'}, {'X A': '1'}, true))", "character not allowed in a header name (X A)"},
      {R"(http.get2(U + '/url\0/x'))", "NUL in the URL"},
      {R"(http.get2(U + '/url-wide\u0100/x'))", "NUL in the URL"},
      {R"(http.post2(U + '/post-url\0/x', {a: 1}))", "NUL in the URL"},
      {R"(http.post2(U + '/form-url\0/x', {a: 'x'}, {}, true))", "NUL in the URL"},
      {R"(http.post2(U + '/form-name', {t: 'x', 'a\0b': 'y'}, {}, true))", "NUL in a form name (a\\000b)"},
      {R"(http.post2(U + '/file-name', {'f\0': file.read('data.bin')}, {}, true))", "NUL in a form name (f\\000)"},
      // The body's framing is the client's own, in any case and on any request.
      {R"(http.post2(U + '/cl', {a: 1}, {'Content-Length': '1'}))", "header that the client sets itself (Content-Length)"},
      {R"(http.post2(U + '/te', {a: '1'}, {'transfer-encoding': 'chunked'}))",
       "header that the client sets itself (transfer-encoding)"},
      {R"(http.get2(U + '/cl-get', {'CONTENT-LENGTH': '0'}))", "header that the client sets itself (CONTENT-LENGTH)"},
      {R"(http.get2(U + '/cl-empty', [{A: '1'}, {'Content-length': ''}]))",
       "header that the client sets itself (Content-length)"},
      {R"(http.post2(U + '/te-form', {a: 'x'}, {'Transfer-Encoding': 'gzip'}, true))",
       "header that the client sets itself (Transfer-Encoding)"},
  };
  // Tab in a value, bytes from 0x80 up, every token character in a name; and a NUL where it is
  // sent as it is: escaped in a URL-encoded pair, inside a form part's contents.
  std::string js = "var U = 'http://127.0.0.1:PORT';\n";
  for (size_t i = 0; i < refused.size(); ++i)
    js += "t(" + std::to_string(i) + ", function () { var r = " + refused[i].call +
          "; return [r.content, r.header]; });\n";
  js += R"(t('tab', function () { return http.get(U + '/ok-tab', {A: 'x\ty', B: 'caf\u00e9', C: 'x y'}); });
t('token', function () { return http.get(U + '/ok-token', {"!#$%&'*+-.^_`|~09azAZ": 'v'}); });
t('pair', function () { return http.post(U + '/ok-pair', {'a\0b': 'c\0d'}); });
t('part', function () { return http.post2(U + '/ok-part', {a: 'x\0y'}, {}, true).content; });
t('host', function () { return http.post(U + '/ok-host', {a: 1}, {host: 'other.test', 'X-Content-Length': '9'}); });
)";
  TempDir apps;
  writeHttpApp(apps, js, web.port(), {{"data.bin", "bytes"}});
  RunResult r = runHttpApp(apps);
  ASSERT_TRUE(r.exited && r.exitCode == 0) << r.describe() << "\n" << tail(r.err);
  std::map<std::string, int> warnings;
  for (size_t i = 0; i < refused.size(); ++i) {
    SCOPED_TRACE(refused[i].call);
    EXPECT_LOG(r.err, ("JSLOG: " + std::to_string(i) + " returned [\"curl error\",\"\"]\n"));
    ++warnings[std::string("WARNING: http request not made: ") + refused[i].warning + "\n"];
  }
  for (const auto& [line, times] : warnings) EXPECT_EQ(tobrel_test::countOf(r.err, line), times) << line;
  EXPECT_EQ(tobrel_test::countOf(r.err, "WARNING: http request not made: "), static_cast<int>(refused.size()));
  for (const char* tag : {"tab", "token", "pair", "part", "host"})
    EXPECT_LOG(r.err, (std::string("JSLOG: ") + tag + " returned \"not found\"\n"));
  // Only the five close calls reached the server.
  ASSERT_TRUE(web.waitRequests(5));
  const std::vector<WebRequest> requests = web.requests();
  ASSERT_EQ(requests.size(), 5u) << web.transcript();
  EXPECT_EQ(requests[0].target, "/ok-tab");
  EXPECT_EQ(requests[0].header("A"), "x\ty");
  EXPECT_EQ(requests[0].header("B"), "caf\xe9");
  EXPECT_EQ(requests[0].header("C"), "x y");
  EXPECT_EQ(requests[1].header("!#$%&'*+-.^_`|~09azAZ"), "v");
  EXPECT_EQ(requests[2].body, "a%00b=c%00d");
  EXPECT_THAT(requests[3].body, HasSubstr("name=\"a\"\r\n\r\nx" + std::string(1, '\0') + "y\r\n"));
  // Host is the script's to choose on a request that carries no token.
  EXPECT_EQ(requests[4].header("Host"), "other.test");
  EXPECT_EQ(requests[4].header("X-Content-Length"), "9");
  EXPECT_EQ(requests[4].body, "a=1");
}

// Under the services' real names in a private network: the trusted certificate works, an
// untrusted one and one for another name fail before any request is sent.
TEST(Http, TlsIsVerifiedAgainstTheSystemCas) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for its namespaces";
  tobrel_test::ServiceNet net;
  ASSERT_TRUE(net.ready()) << net.error();
  net.web().reply("page", httpReply("200 OK", {"Content-Type: text/plain"}, "secure page"));
  TempDir apps;
  writeHttpApp(apps,
               "t('trusted', function () { return http.get('https://graph.facebook.com/page?trusted'); });\n"
               "t('plain', function () { return http.get('http://api.soundcloud.com/page?plain'); });\n"
               "t('self-signed', function () { return http.get('https://graph.facebook.com:8443/page'); });\n"
               "t('other-name', function () { return http.get('https://graph.facebook.com:9443/page'); });\n"
               "t('address', function () { return http.get('https://127.0.0.1/page'); });\n"
               "t('post', function () { return http.post('https://www.facebook.com/page?post', {a: 'b'}); });\n",
               0);
  AppChildOptions options;
  options.run.timeoutMs = 30000;
  auto app = net.startApp(apps.path(), "app PLAIN inst", options);
  RunResult r = app->wait(30000);
  ASSERT_TRUE(r.exited && r.exitCode == 0) << r.describe() << "\n" << tail(r.err);
  EXPECT_LOG(r.err, ("JSLOG: trusted returned \"secure page\"\n"));
  EXPECT_LOG(r.err, ("JSLOG: plain returned \"secure page\"\n"));
  EXPECT_LOG(r.err, ("JSLOG: post returned \"secure page\"\n"));
  for (const char* refused : {"self-signed", "other-name", "address"})
    EXPECT_LOG(r.err, (std::string("JSLOG: ") + refused + " returned \"curl error\"\n"));
  EXPECT_EQ(tobrel_test::countOf(r.err, "WARNING: curl error code: 60\n"), 3) << tail(r.err);
  const std::vector<WebRequest> requests = net.web().requests();
  ASSERT_EQ(requests.size(), 3u) << net.web().transcript();
  EXPECT_EQ(requests[0].target, "/page?trusted");
  EXPECT_EQ(requests[0].header("Host"), "graph.facebook.com");
  EXPECT_EQ(requests[1].target, "/page?plain");
  EXPECT_EQ(requests[2].body, "a=b");
  const std::string transcript = net.web().transcript();
  // The client refuses the self-signed chain inside the handshake, and the name once it is done.
  EXPECT_THAT(transcript, HasSubstr("tls failed 8443"));
  EXPECT_THAT(transcript, Not(HasSubstr("request on 8443")));
}

// A reply one byte longer than the engine's longest string: the script gets "" with the header
// text, the log says why, and the app goes on.
TEST(Http, ReplyLongerThanTheLongestStringComesBackEmptyWithAWarning) {
  // 512 MiB through loopback into the reply's buffer: a few seconds alone, several times that
  // with every core busy, more under the sanitizer. The limit stays within the suite's 120 s.
  constexpr int kTransferLimitMs = 100000;
  WebStandIn web;
  ASSERT_TRUE(web.start()) << web.error();
  const std::string length = std::to_string(static_cast<size_t>(v8::String::kMaxLength) + 1);
  TempDir apps;
  writeHttpApp(apps,
               "var r = http.get2('http://127.0.0.1:PORT/generated/" + length + "');\n"
               "log('content ' + JSON.stringify(r.content) + ' ' + r.header.split('\\r\\n')[0]);\n"
               "log('after ' + http.get('http://127.0.0.1:PORT/generated/3'));\n",
               web.port());
  RunResult r = runHttpApp(apps, kTransferLimitMs);
  ASSERT_TRUE(r.exited && r.exitCode == 0) << r.describe() << "\n" << tail(r.err);
  EXPECT_LOG(r.err, ("JSLOG: content \"\" HTTP/1.1 200 OK\n"));
  EXPECT_LOG(r.err, ("WARNING: http reply too long to hold: content of " + length + " bytes returned as \"\"\n"));
  EXPECT_LOG(r.err, ("JSLOG: after aaa\n"));
}

// A reply that no longer fits in memory ends the app with status 1 after "realloc() failed":
// the test caps the running app's address space, then lets it fetch a body larger than the room.
TEST(Http, ReplyThatCannotBeHeldEndsTheAppWithStatus1) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory needs an unlimited address space";
#endif
  if (tobrel_test::underEmulator()) GTEST_SKIP() << "the emulator ignores RLIMIT_AS";
  WebStandIn web;
  ASSERT_TRUE(web.start()) << web.error();
  TempDir apps;
  tobrel_test::writeApp(apps, "app",
                        "log('ready');\n"
                        "function wait() {\n"
                        "  try { file.read('go').text; } catch (e) { setTimeout(5, wait); return; }\n"
                        "  var body = http.get('http://127.0.0.1:" + std::to_string(web.port()) +
                            "/generated/1073741824');\n"
                        "  log('survived ' + body.length);\n"
                        "}\n"
                        "wait();\n",
                        {{"descriptor.xml", kHttpDescriptor}});
  AppChildOptions options;
  options.run.timeoutMs = 60000;
  auto app = tobrel_test::startAppChild(apps.path(), "app PLAIN inst", options);
  ASSERT_TRUE(app->waitFor(tobrel_test::Stream::kErr, "JSLOG: ready", 10000)) << tail(app->err());
  // Room for the app as it is plus 256 MiB: the collector's doubling runs out long before 1 GiB.
  const std::string vmSize = tobrel_test::statusField(app->pid(), "VmSize");  // "N kB"
  ASSERT_FALSE(vmSize.empty());
  const rlim_t size = strtoull(vmSize.c_str(), nullptr, 10) * 1024;
  const struct rlimit limit = {size + (256u << 20), size + (256u << 20)};
  ASSERT_EQ(prlimit(app->pid(), RLIMIT_AS, &limit, nullptr), 0) << strerror(errno);
  apps.write("app/go", "");
  RunResult r = app->wait(60000);
  EXPECT_TRUE(r.exited && r.exitCode == 1) << r.describe() << "\n" << tail(r.err);
  EXPECT_LOG(r.err, "DEBUG: realloc() failed\n");
  EXPECT_EQ(r.err.find("survived"), std::string::npos);
}

// The stand-in's generated bodies keep their length past 32 bits: the header announces all of
// it and the body begins (the test reads no more than that).
TEST(WebStandInReplies, GeneratedBodiesOfFourGiBAndMoreKeepTheirLength) {
  WebStandIn web;
  ASSERT_TRUE(web.start()) << web.error();
  const int fd = tobrel_test::connectLoopback(web.port());
  ASSERT_GE(fd, 0);
  const std::string request = "GET /generated/4294967305 HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  std::string reply;
  char piece[4096];
  while (reply.find("\r\n\r\n") == std::string::npos || reply.size() < reply.find("\r\n\r\n") + 5) {
    const ssize_t n = read(fd, piece, sizeof piece);
    if (n <= 0) break;
    reply.append(piece, n);
  }
  close(fd);
  const size_t end = reply.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos) << reply;
  EXPECT_THAT(reply.substr(0, end), HasSubstr("\r\nContent-Length: 4294967305\r\n"));
  EXPECT_EQ(reply.substr(end + 4, 1), "a");
}

// A server that accepts and says nothing (for a get and a post) and one whose connection never
// completes are cut once the (shortened) bounds have passed, with "curl error" and a WARNING that
// names the cause. A reply that trickles in, never stalling, is read whole however long past the
// stall bound it takes.
TEST(Http, StalledTransfersAreCutAndMovingOnesAreNot) {
  RawServer silent(saysNothing);
  // 40 bytes, one each 50 ms: about 2 s, twice the stall bound, at 20 bytes a second.
  RawServer trickle([](int fd, const std::atomic<bool>& stopping) {
    tobrel_test::readHead(fd);
    if (!tobrel_test::sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 40\r\nConnection: close\r\n\r\n")) return;
    for (int i = 0; i < 40 && !stopping; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (!tobrel_test::sendAll(fd, "x")) return;
    }
  });
  const tobrel_test::SilentServer unconnectable("127.0.0.1");
  ASSERT_TRUE(unconnectable.ok()) << unconnectable.error();
  TempDir apps;
  tobrel_test::writeApp(
      apps, "app",
      std::string(kTimedFunction) +
          "var S = 'http://127.0.0.1:" + std::to_string(silent.port()) + "/';\n"
          "timed('silent get', function () { return http.get2(S).content; });\n"
          "timed('silent post', function () { return http.post2(S, {a: '1'}).content; });\n"
          "timed('unconnected', function () { return http.get('http://127.0.0.1:" +
          std::to_string(unconnectable.port()) + "/'); });\n"
          "timed('trickle', function () { return http.get('http://127.0.0.1:" + std::to_string(trickle.port()) +
          "/'); });\n"
          "exit();\n",
      {{"descriptor.xml", kHttpDescriptor}});
  AppChildOptions options;
  options.run.env.push_back(kShortHttpBounds);
  options.run.timeoutMs = 30000;
  RunResult r = tobrel_test::runAppChild(apps.path(), "app PLAIN inst", options);
  ASSERT_TRUE(r.exited && r.exitCode == 0) << r.describe() << "\n" << tail(r.err);
  for (const char* tag : {"silent get", "silent post", "unconnected"})
    EXPECT_LOG(r.err, (std::string("JSLOG: ") + tag + " \"curl error\" after "));
  EXPECT_LOG(r.err, ("JSLOG: trickle \"" + std::string(40, 'x') + "\" after "));
  // Never before the bound: 1 s without a byte, 500 ms without a connection.
  EXPECT_GE(loggedWait(r.err, "silent get"), 1000);
  EXPECT_GE(loggedWait(r.err, "silent post"), 1000);
  EXPECT_GE(loggedWait(r.err, "unconnected"), 500);
  EXPECT_GE(loggedWait(r.err, "trickle"), 1500);
  EXPECT_EQ(tobrel_test::countOf(r.err, "WARNING: curl error code: 28\n"), 3) << tail(r.err);
  EXPECT_EQ(tobrel_test::countOf(r.err, "WARNING: http transfer cut: less than 1 byte a second over 60 s\n"), 2);
  EXPECT_EQ(tobrel_test::countOf(r.err, "WARNING: http transfer cut: no connection within 30 s\n"), 1);
  EXPECT_EQ(silent.accepted(), 2);
}

// The app is inside a request to a server that says nothing when the daemon stops interactive
// mode: once the request is cut, the app reads the STOP.
TEST(Http, TheDaemonsStopIsReadOnceAStalledRequestIsCut) {
  RawServer silent(saysNothing);
  tobrel::test::MsgdProcess msgd;
  ASSERT_NE(msgd.port(), 0) << msgd.startError();
  TempDir apps;
  tobrel_test::writeApp(apps, "app",
                        std::string(tobrel_test::kTryFunction) +
                            "tobrel.connect('127.0.0.1', " + std::to_string(msgd.port()) + ");\n"
                            "tobrel.start(function () {\n"
                            "  log('granted');\n"
                            "  t('stalled', function () { return http.get('http://127.0.0.1:" +
                            std::to_string(silent.port()) + "/'); });\n"
                            "});\n",
                        {{"descriptor.xml", kHttpDescriptor}});
  AppChildOptions options;
  // 250 ms to be granted (as the link's tests need on a loaded machine), a stall of 2 s.
  options.run.env.push_back("TOBRELVM_TIME_DIVISOR=40");
  options.run.timeoutMs = 30000;
  auto app = tobrel_test::startAppChild(apps.path(), "app PLAIN inst", options);
  ASSERT_TRUE(app->waitFor(tobrel_test::Stream::kErr, "JSLOG: granted", 10000)) << tail(app->err());
  // The app's request has reached the server: the app is inside the native.
  ASSERT_TRUE(app->waitUntil([&] { return silent.accepted() == 1; }, 10000)) << tail(app->err());
  std::string error;
  ASSERT_TRUE(msgd.control("stop last", &error)) << error;
  ASSERT_TRUE(app->waitFor(tobrel_test::Stream::kErr, "WARNING: interactive mode stopped, autokill in 300000ms", 20000))
      << tail(app->err());
  const std::string log = app->err();
  const size_t cut = log.find("JSLOG: stalled returned \"curl error\"\n");
  ASSERT_NE(cut, std::string::npos) << tail(log);
  EXPECT_LT(cut, log.find("WARNING: interactive mode stopped"));
  app->killGroup();
  app->wait(10000);
}

// A reply in a transfer coding other than chunked, which the client never asks for, is a failed
// transfer: nothing of it is decoded. Chunked alone, in any case, is read; a content coding
// (not asked for either) stays as it arrived.
TEST(Http, RepliesInATransferCodingOtherThanChunkedAreRefused) {
  static const char kGzip[] =
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xed\xc4\x31\x0d\x00\x00\x08\x03\x30\x2b\x98\x23\xe1\x58\x82\xff\x0f"
      "\x11\xbc\xed\xd1\xe9\x64\x6b\x6c\xdb\xb6\x6d\xdb\xb6\x6d\xdb\xf6\xe3\x03\xc1\x37\x0c\x40\x70\x17\x00\x00";
  const std::string gzip(kGzip, sizeof kGzip - 1);  // "hello " 1000 times, 53 bytes
  const std::string chunkedGzip = "35\r\n" + gzip + "\r\n0\r\n\r\n";
  auto reply = [](const std::string& headers, const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n" + headers + "Connection: close\r\n\r\n" + body;
  };
  WebStandIn web;
  struct Refused {
    const char* name;
    std::string raw;
    const char* shown;  // the codings as the WARNING shows them
  };
  const std::vector<Refused> refused = {
      {"gzip-chunked", reply("Transfer-Encoding: gzip, chunked\r\n", chunkedGzip), "gzip, chunked"},
      {"gzip", reply("Transfer-Encoding: gzip\r\n", gzip), "gzip"},
      {"two-lines", reply("Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", chunkedGzip), "gzip"},
      {"deflate", reply("transfer-encoding: Chunked,deflate\r\n", "0\r\n\r\n"), "Chunked,deflate"},
      {"identity", reply("Transfer-Encoding: identity\r\n", "abc"), "identity"},
      {"parameter", reply("Transfer-Encoding: chunked;q=1\r\n", "3\r\nabc\r\n0\r\n\r\n"), "chunked;q=1"},
      {"escape", reply("Transfer-Encoding: \x1b[2J\r\n", "abc"), "\\033[2J"},
  };
  for (const Refused& c : refused) web.reply(c.name, c.raw);
  web.reply("chunked", reply("Transfer-Encoding: chunked\r\n", "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n"));
  web.reply("upper", reply("TRANSFER-ENCODING:  CHUNKED , \r\n", "3\r\nabc\r\n0\r\n\r\n"));
  web.reply("content-coding", reply("Content-Encoding: gzip\r\nContent-Length: 53\r\n", gzip));
  ASSERT_TRUE(web.start()) << web.error();
  std::string js = "var U = 'http://127.0.0.1:PORT/';\n";
  for (const Refused& c : refused)
    js += std::string("t('") + c.name + "', function () { return http.get(U + '" + c.name + "'); });\n";
  js += "t('post', function () { return http.post(U + 'gzip-chunked', {a: 1}); });\n"
        "t('chunked', function () { return http.get(U + 'chunked'); });\n"
        "t('upper', function () { return http.get(U + 'upper'); });\n"
        "t('content-coding', function () { return http.get(U + 'content-coding').length; });\n";
  TempDir apps;
  writeHttpApp(apps, js, web.port());
  RunResult r = runHttpApp(apps);
  ASSERT_TRUE(r.exited && r.exitCode == 0) << r.describe() << "\n" << tail(r.err);
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_LOG(r.err, (std::string("JSLOG: ") + c.name + " returned \"curl error\"\n"));
    EXPECT_LOG(r.err, (std::string("WARNING: http reply refused: transfer coding other than chunked (") + c.shown +
                       ")\n"));
  }
  EXPECT_LOG(r.err, ("JSLOG: post returned \"curl error\"\n"));
  EXPECT_EQ(tobrel_test::countOf(r.err, "WARNING: curl error code: 23\n"), static_cast<int>(refused.size()) + 1);
  EXPECT_LOG(r.err, ("JSLOG: chunked returned \"abcde\"\n"));
  EXPECT_LOG(r.err, ("JSLOG: upper returned \"abc\"\n"));
  // 53 bytes arrived; as UTF-8 some of them become one character each, never 6000.
  EXPECT_THAT(r.err, ::testing::ContainsRegex("JSLOG: content-coding returned [1-5][0-9]\n"));
  EXPECT_EQ(r.err.find("\x1b"), std::string::npos);
}

// Typed arrays, array buffers and data views have two internal fields as file objects do, but no
// file behind them: they are ordinary values, and never the file "0" of the working directory.
TEST(Http, OnlyTheSystemsOwnFileObjectsCountAsFiles) {
  WebStandIn web;
  ASSERT_TRUE(web.start()) << web.error();
  TempDir outside;
  outside.write("0", "OUTSIDE THE APP FOLDER");
  TempDir apps;
  writeHttpApp(apps,
               "var U = 'http://127.0.0.1:PORT';\n"
               "t('typed', function () { return http.post(U + '/typed', {f: new Uint8Array(1)}); });\n"
               "t('buffer', function () { return http.post(U + '/buffer', {f: new ArrayBuffer(8)}); });\n"
               "t('view', function () { return http.post(U + '/view', {f: new DataView(new ArrayBuffer(8))}); });\n"
               "t('form', function () { return http.post2(U + '/form', {t: 'x', f: new Uint8Array(1),"
               " b: new ArrayBuffer(1), v: new DataView(new ArrayBuffer(1))}, {}, true).content; });\n"
               "t('file', function () { return http.post(U + '/file', {f: file.read('data.bin')}); });\n"
               "t('file part', function () {\n"
               "  return http.post2(U + '/part', {f: file.read('data.bin')}, {}, true).content;\n"
               "});\n",
               web.port(), {{"data.bin", "inside"}});
  // The app's working directory is the test's: here, the folder that holds "0".
  char* here = getcwd(nullptr, 0);
  ASSERT_NE(here, nullptr);
  ASSERT_EQ(chdir(outside.path().c_str()), 0);
  RunResult r = runHttpApp(apps);
  EXPECT_EQ(chdir(here), 0);
  free(here);
  ASSERT_TRUE(r.exited && r.exitCode == 0) << r.describe() << "\n" << tail(r.err);
  for (const char* tag : {"typed", "buffer", "view", "form", "file", "file part"})
    EXPECT_LOG(r.err, (std::string("JSLOG: ") + tag + " returned \"not found\"\n"));
  ASSERT_TRUE(web.waitRequests(6));
  const std::vector<WebRequest> requests = web.requests();
  for (const char* target : {"/typed", "/buffer", "/view"}) EXPECT_EQ(requestTo(requests, target).body, "") << target;
  const WebRequest form = requestTo(requests, "/form");
  EXPECT_THAT(form.body, HasSubstr("name=\"t\"\r\n\r\nx\r\n"));
  EXPECT_THAT(form.body, Not(HasSubstr("name=\"f\"")));
  EXPECT_EQ(requestTo(requests, "/file").body, "inside");
  EXPECT_THAT(requestTo(requests, "/part").body, HasSubstr("filename=\"data.bin\"\r\n"));
  EXPECT_THAT(web.transcript(), Not(HasSubstr("OUTSIDE")));
  for (const WebRequest& request : requests) EXPECT_THAT(request.body, Not(HasSubstr("OUTSIDE"))) << request.target;
}
