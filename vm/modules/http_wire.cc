// The HTTP client's byte-level rules: header lines, the URL-encoded body, reply collectors and
// header checks, charset detection and conversion.
#include "http_wire.h"

#include <errno.h>
#include <glib.h>
#include <iconv.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "percent_encode.h"

namespace {

constexpr size_t kBodySearchBytes = 200;  // where a body's own declaration counts
constexpr size_t kCharsetNameMax = 50;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
// The characters of a token, the only ones a header name may hold.
bool isTokenChar(unsigned char c) {
  return g_ascii_isalnum(c) || (c != '\0' && strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}
// C0 controls and DEL: no header value may hold them but a tab.
bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }
bool isQuote(char c) { return c == '"' || c == '\''; }

bool sameName(const std::string& name, const char* wanted) { return g_ascii_strcasecmp(name.c_str(), wanted) == 0; }

const char* findBytes(const char* haystack, size_t length, const char* needle) {
  if (haystack == nullptr) return nullptr;
  return static_cast<const char*>(memmem(haystack, length, needle, strlen(needle)));
}

// `text` without the blanks (and line end) around it.
std::string trimmed(const std::string& text) {
  size_t from = 0, to = text.size();
  while (from < to && isSpace(text[from])) ++from;
  while (to > from && isSpace(text[to - 1])) --to;
  return text.substr(from, to - from);
}

// The name that starts at `from` (inside text[0, length)), read as "%50s" would, then without its
// quotation marks and in upper case; false when no name is there.
bool readCharsetName(const char* text, size_t length, size_t from, std::string* name) {
  size_t at = from;
  while (at < length && text[at] != '\0' && isSpace(text[at])) ++at;
  std::string word;
  while (at < length && text[at] != '\0' && !isSpace(text[at]) && word.size() < kCharsetNameMax) word += text[at++];
  if (word.empty()) return false;
  size_t i = isQuote(word[0]) ? 1 : 0;
  name->clear();
  for (; i < word.size() && !isQuote(word[i]); ++i) name->push_back(g_ascii_toupper(word[i]));
  return !name->empty();
}

}  // namespace

void endOutOfMemory(const char* line) {
  g_debug("%s", line);
  fflush(nullptr);
  _exit(1);
}

std::string shownBytes(const std::string& bytes) {
  std::string shown;
  for (size_t from = 0;;) {
    const size_t nul = bytes.find('\0', from);
    gchar* part = g_strescape(bytes.substr(from, nul - from).c_str(), nullptr);
    shown += part;
    g_free(part);
    if (nul == std::string::npos) return shown;
    shown += "\\000";
    from = nul + 1;
  }
}

// ---- Requests ----

bool UrlEncodedBody::append(const std::string& name, const std::string& value) {
  const std::string pair = percentEncode(name) + "=" + percentEncode(value) + "&";
  bool grew = false;
  // Room for the escaped pair itself (escaping can triple a value) and the terminating NUL.
  if (text_.size() + pair.size() + 1 > capacity_) {
    capacity_ = text_.size() + pair.size() + 1;
    grew = true;
  }
  text_ += pair;
  return grew;
}

std::string UrlEncodedBody::finish() const {
  // With no pair written there is no "&" to take off.
  return text_.empty() ? text_ : text_.substr(0, text_.size() - 1);
}

std::string headerLine(const std::string& name, const std::string& value) { return name + ": " + value; }

const char* headerLineFault(const std::string& name, const std::string& value, bool carriesToken) {
  auto breaksLine = [](const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; };
  if (breaksLine(name)) return "CR or LF in a header name";
  if (breaksLine(value)) return "CR or LF in a header value";
  if (name.empty()) return "empty header name";
  for (char c : name)
    if (!isTokenChar(static_cast<unsigned char>(c))) return "character not allowed in a header name";
  for (char c : value)
    if (c != '\t' && isControl(static_cast<unsigned char>(c))) return "control character in a header value";
  if (sameName(name, "Content-Length") || sameName(name, "Transfer-Encoding"))
    return "header that the client sets itself";
  if (carriesToken && sameName(name, "Host")) return "Host on a request that carries a token";
  return nullptr;
}

// ---- Replies ----

CurlBuffer::~CurlBuffer() { g_free(data); }

void CurlBuffer::append(const char* bytes, size_t n) {
  if (len + n + 1 > capacity) {
    // Doubling keeps a large reply from being copied once per delivery.
    const size_t wanted = std::max(len + n + 1, capacity * 2);
    char* grown = static_cast<char*>(g_try_realloc(data, wanted));
    if (grown == nullptr) endOutOfMemory("realloc() failed");
    data = grown;
    capacity = wanted;
  }
  if (n > 0) memcpy(data + len, bytes, n);
  len += n;
  data[len] = '\0';
}

void CurlBuffer::assign(const char* bytes, size_t n) {
  len = 0;
  append(bytes, n);
}

void CurlBuffer::adopt(char* bytes, size_t n, size_t allocated) {
  g_free(data);
  data = bytes;
  len = n;
  capacity = allocated;
}

size_t curlWriteCallback(char* data, size_t size, size_t count, void* collector) {
  const size_t n = size * count;
  static_cast<CurlBuffer*>(collector)->append(data, n);
  return n;
}

const char* replyHeaderFault(const char* line, size_t len) {
  const std::string text(line, len);
  const size_t colon = text.find(':');
  if (colon == std::string::npos || !sameName(trimmed(text.substr(0, colon)), "Transfer-Encoding")) return nullptr;
  // A list of codings; only chunked, which frames the body without changing it, is read.
  const std::string codings = text.substr(colon + 1);
  for (size_t from = 0; from <= codings.size();) {
    size_t comma = codings.find(',', from);
    if (comma == std::string::npos) comma = codings.size();
    const std::string coding = trimmed(codings.substr(from, comma - from));
    if (!coding.empty() && !sameName(coding, "chunked")) return "transfer coding other than chunked";
    from = comma + 1;
  }
  return nullptr;
}

size_t curlHeaderCallback(char* data, size_t size, size_t count, void* replyHeader) {
  auto* header = static_cast<ReplyHeader*>(replyHeader);
  const size_t n = size * count;
  header->text.append(data, n);
  if (const char* fault = replyHeaderFault(data, n)) {
    const std::string line(data, n);
    header->refused = std::string(fault) + " (" + shownBytes(trimmed(line.substr(line.find(':') + 1))) + ")";
    return 0;
  }
  return n;
}

bool findCharset(const char* body, size_t bodyLen, const char* header, size_t headerLen, std::string* name) {
  const char* match = findBytes(body, std::min(bodyLen, kBodySearchBytes), "encoding");
  if (match != nullptr) return readCharsetName(body, bodyLen, static_cast<size_t>(match - body) + 9, name);
  g_debug("encoding not in data");
  match = findBytes(header, headerLen, "charset");
  if (match != nullptr) return readCharsetName(header, headerLen, static_cast<size_t>(match - header) + 8, name);
  g_debug("encoding not in header");
  return false;
}

Conversion convertToUtf8(const char* charset, const char* in, size_t inLen, CurlBuffer* out, size_t* inLeft,
                         size_t* outLeft) {
  *inLeft = inLen;
  *outLeft = 0;
  iconv_t cd = iconv_open("UTF-8", charset);
  if (cd == reinterpret_cast<iconv_t>(-1)) return Conversion::kUnknownCharset;
  size_t room = inLen + inLen / 8 + 1;
  char* buffer = static_cast<char*>(g_try_malloc(room));
  if (buffer == nullptr) endOutOfMemory("malloc fail");
  char* input = const_cast<char*>(in);
  size_t used = 0;
  Conversion result = Conversion::kConverted;
  for (bool flushing = false;;) {
    char* output = buffer + used;
    size_t left = room - used - 1;  // one byte stays for the NUL after the text
    const size_t done = flushing ? iconv(cd, nullptr, nullptr, &output, &left) : iconv(cd, &input, inLeft, &output, &left);
    used = static_cast<size_t>(output - buffer);
    *outLeft = left;
    if (done == static_cast<size_t>(-1) && errno == E2BIG) {
      // Text in which many bytes need two or three UTF-8 bytes: more room, and go on.
      room *= 2;
      char* grown = static_cast<char*>(g_try_realloc(buffer, room));
      if (grown == nullptr) endOutOfMemory("malloc fail");
      buffer = grown;
      continue;
    }
    if (done == static_cast<size_t>(-1)) {
      result = Conversion::kFailed;
      break;
    }
    if (flushing) break;
    flushing = true;  // a stateful charset may still hold output
  }
  if (iconv_close(cd) != 0) {
    printf("Fail to iconv_close.\n");
    fflush(stdout);
  }
  if (result != Conversion::kConverted) {
    g_free(buffer);
    return result;
  }
  buffer[used] = '\0';
  out->adopt(buffer, used, room);
  return result;
}

void decodeReplyBody(CurlBuffer* body, const CurlBuffer& header) {
  std::string name;
  if (!findCharset(body->data, body->len, header.data, header.len, &name)) return;
  // The name is the server's: shown escaped wherever it is printed.
  const std::string shown = shownBytes(name);
  g_debug("encoding: %s", shown.c_str());
  if (name == "UTF-8") {
    g_debug("already UTF-8");
    return;
  }
  if (body->len == 0) return;  // nothing to convert
  CurlBuffer converted;
  size_t inLeft, outLeft;
  switch (convertToUtf8(name.c_str(), body->data, body->len, &converted, &inLeft, &outLeft)) {
    case Conversion::kUnknownCharset:
      printf("Failed to iconv_open %s to %s.\n", shown.c_str(), "UTF-8");
      break;
    case Conversion::kFailed:
      printf("Fail to convert characters to new code set in remaining %d out remaining %d.\n",
             static_cast<int>(inLeft), static_cast<int>(outLeft));
      break;
    case Conversion::kConverted:
      g_debug("in remaining %d out remaining %d.\n", static_cast<int>(inLeft), static_cast<int>(outLeft));
      std::swap(body->data, converted.data);
      std::swap(body->len, converted.len);
      std::swap(body->capacity, converted.capacity);
      return;
  }
  fflush(stdout);
}
