// The byte-level rules of the HTTP client's requests and replies, plain functions over bytes
// with no script engine involved: what a request header line may hold, the URL-encoded body,
// the collectors of a reply, which reply header lines end the transfer, and the reply's
// character set and its conversion to UTF-8. The script-facing client (http.h) is built on
// these; the fuzz targets test them alone.
#ifndef TOBREL_VM_MODULES_HTTP_WIRE_H
#define TOBREL_VM_MODULES_HTTP_WIRE_H

#include <stddef.h>

#include <string>

// Ends the app with status 1 after DEBUG `line`: a request half built in memory cannot be
// finished, and a reply cut at random is no reply.
[[noreturn]] void endOutOfMemory(const char* line);

// `bytes` for a log line or standard output, every byte of it (a NUL included) shown and each
// control character escaped, so that no peer writes terminal sequences through it.
std::string shownBytes(const std::string& bytes);

// ---- Requests ----

// The URL-encoded body as the form builder grows it: "name=value" pairs joined by "&", names and
// values percent-encoded (every byte but letters, digits and "-._~").
class UrlEncodedBody {
 public:
  // Appends one pair; true when the text needed more room than it had (the body's own
  // "postSize realloc" moment: it starts with 8192 bytes).
  bool append(const std::string& name, const std::string& value);
  const std::string& text() const { return text_; }
  // Bytes written so far, the "&" after the last pair included.
  size_t written() const { return text_.size(); }
  // The final body: the text without its trailing "&".
  std::string finish() const;

 private:
  std::string text_;
  size_t capacity_ = 8192;
};

// The request header line for one name and value: "name: value".
std::string headerLine(const std::string& name, const std::string& value);
// Why that line must not be sent, or null when it may:
//   - a CR or LF in the name or the value would end the line early (extra header lines, or a
//     second request on the same connection);
//   - the name must be a token (no blank, colon or control, and not empty), and the value holds
//     no control character but tab (a NUL would cut it short, the others reach the server as
//     they are);
//   - Content-Length and Transfer-Encoding (any case) frame the body, which the client itself
//     measures: a script's own would let the server read part of the body as another request;
//   - Host (any case), on a request that carries a service's token, would send that request and
//     its token to another site behind the same server.
const char* headerLineFault(const std::string& name, const std::string& value, bool carriesToken);

// ---- Replies ----

// A growing byte buffer that keeps one NUL after its `len` bytes. A failed growth ends the app
// (DEBUG "realloc() failed", status 1): an app cannot go on with a reply cut at random.
struct CurlBuffer {
  CurlBuffer() = default;
  CurlBuffer(const CurlBuffer&) = delete;
  CurlBuffer& operator=(const CurlBuffer&) = delete;
  ~CurlBuffer();
  void append(const char* bytes, size_t n);
  void assign(const char* bytes, size_t n);
  // Takes over `bytes` (g_malloc'd, `n` bytes used, NUL after them, `capacity` allocated).
  void adopt(char* bytes, size_t n, size_t capacity);
  char* data = nullptr;  // null while nothing was collected
  size_t len = 0;
  size_t capacity = 0;
};

// libcurl's write function: appends to the CurlBuffer given as user data.
size_t curlWriteCallback(char* data, size_t size, size_t count, void* collector);

// Why a reply header line (as delivered, line end included) ends the transfer, or null: a
// transfer coding other than chunked, which the client never asks for. Decoding one would hand
// the app what the server chose to expand, not what arrived.
const char* replyHeaderFault(const char* line, size_t len);

// The reply's header text, and what refused it.
struct ReplyHeader {
  CurlBuffer text;
  std::string refused;  // empty, or the cause and the line's value, for the WARNING
};

// libcurl's header function: appends the line to the ReplyHeader given as user data; for a line
// that replyHeaderFault refuses it records the cause and takes nothing, which fails the transfer.
size_t curlHeaderCallback(char* data, size_t size, size_t count, void* replyHeader);

// The reply's character set: a declaration ("encoding" followed by one character) in the first
// 200 body bytes, else "charset" followed by one character in the header text. The name is the
// first word after it (at most 50 characters), upper case, without quotation marks. False when
// neither keyword is found or no name follows it. Logs the DEBUG lines of the search.
bool findCharset(const char* body, size_t bodyLen, const char* header, size_t headerLen, std::string* name);

enum class Conversion { kConverted, kUnknownCharset, kFailed };
// Converts `in` from `charset` to UTF-8 into `out` (room starts at inLen + inLen / 8 and grows as
// needed); `inLeft` and `outLeft` get the bytes not converted and the room left. kUnknownCharset
// when iconv does not know the name. Room that cannot be allocated ends the app (DEBUG
// "malloc fail", status 1).
Conversion convertToUtf8(const char* charset, const char* in, size_t inLen, CurlBuffer* out, size_t* inLeft,
                         size_t* outLeft);

// Detects the body's character set and converts it to UTF-8 in place, with the DEBUG lines and
// the standard-output lines of a failure (the server's charset name escaped); the body stays as
// it was unless the conversion worked.
void decodeReplyBody(CurlBuffer* body, const CurlBuffer& header);

#endif
