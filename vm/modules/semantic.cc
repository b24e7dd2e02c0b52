// Semantic result conversion, shared by the recognition reply and the launch type's getter.
#include "semantic.h"

#include <glib.h>
#include <libxml/encoding.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <string.h>

#include <string>
#include <vector>

#include "own_property.h"
#include "script.h"

namespace {

// A recognition's meaning is a few hundred bytes to a few kilobytes. Inside any bound on its
// constructs, libxml2's cost still grows faster than the text (each new name in its
// dictionary, a tree many times the text's size, a script heap filled by the names), so a
// longer text is refused before anything reads it; under this bound every such cost is small.
constexpr size_t kMaxTextSize = 64 * 1024;

// Bounds of the scan below, far above what any recognition result holds.
constexpr int kMaxAttributesPerTag = 1000;  // namespace declarations included
constexpr int kMaxNamespacesInScope = 1000;  // those of the open elements: each name is looked up through them

const char* const kRefusedSize = "ASR: parseSemantic: a semantic text longer than 65536 bytes is refused";
const char* const kRefusedEncoding = "ASR: parseSemantic: a document in an encoding that does not keep ASCII is refused";
const char* const kRefusedDocumentType =
    "ASR: parseSemantic: a document type declaration other than a name and an external identifier is refused";
const char* const kRefusedAttributes = "ASR: parseSemantic: a start tag with more than 1000 attributes is refused";
const char* const kRefusedNamespaces =
    "ASR: parseSemantic: an element with more than 1000 namespace declarations in scope is refused";

// What one parse finds out on the way: the error handler's context and the parser's `_private`.
struct ParseWatch {
  xmlParserCtxtPtr parser = nullptr;  // while libxml2 reads the document
  bool declaresEntity = false;
  bool stoppedAtError = false;
};

// libxml2 would print its messages on standard error, with the offending line of the document;
// through the app's log they obey the debug threshold and the masking of secrets. libxml2 2.9
// goes on after a fatal error, reading on from wherever the error left it (past a cut literal,
// into a comment's later end), where the scan never looked: the document has failed already,
// so the parse stops there (a bad byte repeated makes a few lines, not one for each).
void logXmlError(void* context, xmlErrorPtr error) {
  if (error == nullptr) return;
  auto* watch = static_cast<ParseWatch*>(context);
  const bool ours = watch != nullptr && watch->parser != nullptr && error->ctxt == watch->parser;
  if (error->message != nullptr) {
    std::string message = error->message;
    while (!message.empty() && message.back() == '\n') message.pop_back();
    g_debug("ASR: parseSemantic: %s:%d: %s", error->file != nullptr ? error->file : "", error->line, message.c_str());
  }
  if (ours && error->level == XML_ERR_FATAL && !watch->stoppedAtError) {
    watch->stoppedAtError = true;
    xmlStopParser(watch->parser);
  }
}

// A structured error handler for the length of one conversion (or of one step of it); the one
// before it comes back after, so no other user of libxml2 is affected and nothing is left
// pointing into this call.
class XmlErrorHandler {
 public:
  XmlErrorHandler(xmlStructuredErrorFunc handler, void* context)
      : handler_(xmlStructuredError), context_(xmlStructuredErrorContext) {
    xmlSetStructuredErrorFunc(context, handler);
  }
  ~XmlErrorHandler() { xmlSetStructuredErrorFunc(context_, handler_); }
  XmlErrorHandler(const XmlErrorHandler&) = delete;
  XmlErrorHandler& operator=(const XmlErrorHandler&) = delete;

 private:
  xmlStructuredErrorFunc handler_;
  void* context_;
};

void ignoreXmlError(void*, xmlErrorPtr) {}

bool isBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isAsciiLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isNameStart(unsigned char c) { return isAsciiLetter(c) || c == '_' || c == ':' || c >= 0x80; }
bool isNameChar(unsigned char c) { return isNameStart(c) || (c >= '0' && c <= '9') || c == '.' || c == '-'; }
bool isPubidChar(unsigned char c) {
  return c == ' ' || c == '\r' || c == '\n' || isAsciiLetter(c) || (c >= '0' && c <= '9') ||
         (c != 0 && strchr("-'()+,./:=?;!*#@$_%", c) != nullptr);
}

// Whether libxml2's own converter for the encoding `name` gives back the blanks and the
// printable ASCII characters as they are, so that the scan reads the markup libxml2 will read.
// A name it has no converter for fails the parse anyway.
bool keepsAscii(const std::string& name) {
  XmlErrorHandler quiet(ignoreXmlError, nullptr);  // a failed conversion says nothing of the document
  xmlCharEncodingHandlerPtr handler = xmlFindCharEncodingHandler(name.c_str());
  if (handler == nullptr) return false;
  std::string ascii = "\t\n\r";
  for (char c = ' '; c <= '~'; ++c) ascii += c;
  xmlBufferPtr in = xmlBufferCreate();
  xmlBufferPtr out = xmlBufferCreate();
  bool same = false;
  if (in != nullptr && out != nullptr &&
      xmlBufferAdd(in, reinterpret_cast<const xmlChar*>(ascii.data()), static_cast<int>(ascii.size())) == 0) {
    xmlCharEncInFunc(handler, out, in);
    same = static_cast<size_t>(xmlBufferLength(out)) == ascii.size() &&
           memcmp(xmlBufferContent(out), ascii.data(), ascii.size()) == 0;
  }
  if (in != nullptr) xmlBufferFree(in);
  if (out != nullptr) xmlBufferFree(out);
  xmlCharEncCloseFunc(handler);
  return same;
}

// A linear look at the text, before libxml2 parses it, for what would cost libxml2 far more than
// the text's size: a start tag with very many attributes (it compares each with all before it),
// namespace declarations piled up over nested elements (each name is looked up through all
// those in scope), and an internal subset (an attribute default there is copied into every
// element). The scan never trusts its own reading of a construct where libxml2 might leave it
// earlier: it may count more than libxml2 parses, never less. A start tag's attributes lie
// between its '<' and the next '<' (a value ends at '<'), each after an '=' outside the values;
// a comment, CDATA section or processing instruction is passed over only when libxml2 reads it
// whole. Every byte is looked at a bounded number of times: each search for a construct's end
// resumes where the last one for that end stopped. Returns the reason for a refusal, or null.
class Scan {
 public:
  Scan(const char* text, size_t size)
      : at_(reinterpret_cast<const unsigned char*>(text)), end_(at_ + size), bad_{end_, end_} {}

  const char* refusal() {
    // libxml2 takes a text that starts with these bytes for EBCDIC, in which '<' is not 0x3c.
    if (startsWith("\x4c\x6f\xa7\x94")) return kRefusedEncoding;
    if (startsWith("\xef\xbb\xbf")) at_ += 3;  // the UTF-8 byte order mark, which libxml2 skips
    if (startsWith("<?xml") && at_ + 5 < end_ && isBlank(at_[5]) && !xmlDeclarationKeepsAscii())
      return kRefusedEncoding;
    bool prolog = true;  // before the root element and the document type declaration
    while ((at_ = static_cast<const unsigned char*>(memchr(at_, '<', static_cast<size_t>(end_ - at_)))) != nullptr) {
      if (startsWith("<!--")) {
        passOver(4, &comment_);
      } else if (startsWith("<![CDATA[")) {
        passOver(9, &cdata_);
      } else if (startsWith("<?") && at_ + 2 < end_ && (isAsciiLetter(at_[2]) || at_[2] == '_' || at_[2] == ':')) {
        passOver(2, &instruction_);
      } else if (startsWith("<!DOCTYPE")) {
        // libxml2 reads one, in the prolog only; anywhere else it makes the document fail.
        if (!prolog || !passOverDocumentType()) return kRefusedDocumentType;
        prolog = false;
      } else if (startsWith("</")) {
        // An end tag closes the innermost open element and its declarations with it.
        if (!scopes_.empty()) {
          inScope_ -= scopes_.back();
          scopes_.pop_back();
        }
        ++at_;
      } else if (at_ + 1 < end_ && (at_[1] == '!' || at_[1] == '?')) {
        ++at_;  // no attributes are read after these
      } else {
        prolog = false;
        const StartTag tag = startTag();
        if (tag.attributes > kMaxAttributesPerTag) return kRefusedAttributes;
        // An element left open by a broken tag is counted as open: never fewer than libxml2.
        if (!tag.empty) {
          scopes_.push_back(tag.namespaces);
          inScope_ += tag.namespaces;
        }
        if (inScope_ + (tag.empty ? tag.namespaces : 0) > kMaxNamespacesInScope) return kRefusedNamespaces;
      }
    }
    return nullptr;
  }

 private:
  // Where a construct ends, and how far the last search for that end went: the first
  // occurrence at or after `from` is `found` (null: none up to the end of the text).
  struct Closing {
    const char* text;
    const unsigned char* from;
    const unsigned char* found;
  };

  // The first byte at or after `from` that is not a character of XML, and the scan start that
  // found it (`found` is the end of the text when there is none).
  struct BadByte {
    const unsigned char* from;
    const unsigned char* found;
  };

  struct StartTag {
    int attributes = 0;
    int namespaces = 0;
    bool empty = false;  // ends in "/>"
  };

  bool startsWith(const char* literal) const {
    const size_t n = strlen(literal);
    return static_cast<size_t>(end_ - at_) >= n && memcmp(at_, literal, n) == 0;
  }

  // Whether the byte at `p` starts something libxml2 does not take as a character, at which it
  // leaves a comment, CDATA section, instruction or literal (reading on after it as text).
  bool isBad(const unsigned char* p) const {
    const unsigned char c = *p;
    const unsigned char next = p + 1 < end_ ? p[1] : 0;
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return true;
    if (c == 0xed && next >= 0xa0) return true;                                              // surrogates
    if (c == 0xef && next == 0xbf && p + 2 < end_ && (p[2] == 0xbe || p[2] == 0xbf)) return true;  // U+FFFE, U+FFFF
    return (c == 0xf4 && next >= 0x90) || (c >= 0xf5 && c <= 0xf7);                           // past U+10FFFF
  }

  // Whether libxml2 reads [from, to) whole (its own limit on a construct's length, 10,000,000
  // bytes, lies far past the bound on the text). The bytes that end a construct are ASCII and
  // no bad sequence goes on with an ASCII byte, so looking past `to` finds nothing more.
  bool readWhole(const unsigned char* from, const unsigned char* to) {
    if (from < bad_.from || bad_.found < from) {
      bad_.from = from;
      bad_.found = from;
      while (bad_.found < end_ && !isBad(bad_.found)) ++bad_.found;
    }
    return bad_.found >= to;
  }

  // The first `closing` at or after `from`, or null; `from` never goes back.
  const unsigned char* closingAt(Closing* closing, const unsigned char* from) {
    if (closing->from == nullptr || (closing->found != nullptr && closing->found < from)) {
      closing->from = from;
      closing->found = static_cast<const unsigned char*>(
          memmem(from, static_cast<size_t>(end_ - from), closing->text, strlen(closing->text)));
    }
    return closing->found;
  }

  // From the construct's '<': past its end when libxml2 reads all of it, else just past the '<',
  // so that every '<' inside is looked at as a start tag could be.
  void passOver(size_t opening, Closing* closing) {
    const unsigned char* body = at_ + opening;
    const unsigned char* found = closingAt(closing, body);
    const unsigned char* close = found != nullptr ? found : end_;
    if (readWhole(body, close)) {
      at_ = found != nullptr ? close + strlen(closing->text) : end_;
    } else {
      ++at_;
    }
  }

  void blanks() {
    while (at_ < end_ && isBlank(*at_)) ++at_;
  }

  // A quoted literal of the declaration, every character of it one that libxml2 takes there.
  bool literal(bool pubid) {
    if (at_ == end_ || (*at_ != '"' && *at_ != '\'')) return false;
    const unsigned char quote = *at_++;
    const unsigned char* start = at_;
    while (at_ < end_ && *at_ != quote) {
      if (pubid && !isPubidChar(*at_)) return false;
      ++at_;
    }
    if (at_ == end_ || !readWhole(start, at_)) return false;
    ++at_;
    return true;
  }

  // "<!DOCTYPE" S Name (S "SYSTEM" S literal | S "PUBLIC" S pubid S literal)? S? ">", with no '['
  // after it either (libxml2 would read an internal subset there too). Anything else, which is
  // an internal subset or a malformed declaration, is refused.
  bool passOverDocumentType() {
    at_ += 9;
    const unsigned char* keywordEnd = at_;
    blanks();
    if (at_ == keywordEnd || at_ == end_ || !isNameStart(*at_)) return false;
    while (at_ < end_ && isNameChar(*at_)) ++at_;
    const unsigned char* afterName = at_;
    blanks();
    if (at_ > afterName && (startsWith("SYSTEM") || startsWith("PUBLIC"))) {
      const bool pubid = *at_ == 'P';
      at_ += 6;
      keywordEnd = at_;
      blanks();
      if (at_ == keywordEnd || !literal(pubid)) return false;
      if (pubid) {
        const unsigned char* pubidEnd = at_;
        blanks();
        if (at_ == pubidEnd || !literal(false)) return false;
      }
      blanks();
    }
    if (at_ == end_ || *at_ != '>') return false;
    ++at_;
    return at_ == end_ || *at_ != '[';
  }

  // The XML declaration ends, for libxml2, at its first '>', wherever its errors leave it. Each
  // "encoding" in it that libxml2 could take for the declaration's must name an encoding that
  // keeps ASCII as it is. Leaves the scan after the declaration.
  bool xmlDeclarationKeepsAscii() {
    const void* found = memchr(at_, '>', static_cast<size_t>(end_ - at_));
    const unsigned char* close = found != nullptr ? static_cast<const unsigned char*>(found) + 1 : end_;
    static const char kEncoding[] = "encoding";
    for (const unsigned char* p = at_; p < close; ++p) {
      if (static_cast<size_t>(close - p) < sizeof kEncoding || memcmp(p, kEncoding, sizeof kEncoding - 1) != 0) continue;
      const unsigned char* q = p + sizeof kEncoding - 1;
      while (q < close && isBlank(*q)) ++q;
      if (q == close || *q++ != '=') continue;
      while (q < close && isBlank(*q)) ++q;
      if (q == close || (*q != '"' && *q != '\'')) continue;
      const unsigned char quote = *q++;
      const unsigned char* name = q;
      if (q == close || !isAsciiLetter(*q)) continue;
      while (q < close && (isAsciiLetter(*q) || g_ascii_isdigit(*q) || *q == '.' || *q == '_' || *q == '-')) ++q;
      if (q == close || *q != quote) continue;
      if (!keepsAscii(std::string(name, q))) return false;
    }
    at_ = close;
    return true;
  }

  // From a start tag's '<' to its '>' outside values, or to the next '<': its '=' outside values
  // (one per attribute libxml2 can take) and the namespace declarations among them. A value
  // opens at a quote after '=' and closes at the same quote or at '<'.
  StartTag startTag() {
    StartTag tag;
    ++at_;
    while (at_ < end_ && *at_ != '<' && *at_ != '>') {
      if (*at_ == '=') {
        ++tag.attributes;
        ++at_;
        blanks();
        if (at_ < end_ && (*at_ == '"' || *at_ == '\'')) {
          const unsigned char quote = *at_++;
          while (at_ < end_ && *at_ != quote && *at_ != '<') ++at_;
          if (at_ < end_ && *at_ == quote) ++at_;
        }
      } else if (startsWith("xmlns")) {
        ++tag.namespaces;
        at_ += 5;
      } else {
        ++at_;
      }
    }
    if (at_ < end_ && *at_ == '>') {
      tag.empty = at_[-1] == '/';
      ++at_;
    }
    return tag;
  }

  const unsigned char* at_;
  const unsigned char* const end_;
  Closing comment_{"-->", nullptr, nullptr};
  Closing cdata_{"]]>", nullptr, nullptr};
  Closing instruction_{"?>", nullptr, nullptr};
  BadByte bad_;
  std::vector<int> scopes_;  // the namespace declarations of each open element, innermost last
  int inScope_ = 0;
};

// A document that declares an entity is refused at the declaration, which is never recorded, so
// no reference to it is ever expanded: a small text that references one entity many times
// would otherwise grow without bound when the leaves' text is read.
void refuse(void* raw) {
  auto* parser = static_cast<xmlParserCtxtPtr>(raw);
  static_cast<ParseWatch*>(parser->_private)->declaresEntity = true;
  xmlStopParser(parser);
}

void refuseEntity(void* parser, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) { refuse(parser); }

void refuseUnparsedEntity(void* parser, const xmlChar*, const xmlChar*, const xmlChar*, const xmlChar*) {
  refuse(parser);
}

// The document, or null when it is too long, not well-formed, or refused by the scan (the entity
// hooks stay behind the scan). Nothing is read from outside it: no network, no external subset,
// no external entity. `watch` is the context of the error handler in force.
xmlDocPtr readDocument(const char* text, size_t size, ParseWatch* watch) {
  if (size > kMaxTextSize) {
    g_debug("%s", kRefusedSize);
    return nullptr;
  }
  if (const char* refusal = semanticScanRefusal(text, size)) {
    g_debug("%s", refusal);
    return nullptr;
  }
  xmlParserCtxtPtr parser = xmlNewParserCtxt();
  if (parser == nullptr) return nullptr;
  parser->_private = watch;
  parser->sax->entityDecl = refuseEntity;
  parser->sax->unparsedEntityDecl = refuseUnparsedEntity;
  watch->parser = parser;
  xmlDocPtr doc = xmlCtxtReadMemory(parser, text, static_cast<int>(size), "noname.xml", nullptr, XML_PARSE_NONET);
  watch->parser = nullptr;
  xmlFreeParserCtxt(parser);
  if (watch->declaresEntity) g_debug("ASR: parseSemantic: a document that declares entities is refused");
  // A parse stopped early may have left a tree of what came before the stop.
  if (doc != nullptr && (watch->declaresEntity || watch->stoppedAtError)) {
    xmlFreeDoc(doc);
    return nullptr;
  }
  return doc;
}

}  // namespace

const char* semanticScanRefusal(const char* text, size_t size) { return Scan(text, size).refusal(); }

void parseSemantic(v8::Isolate* isolate, const char* text, v8::Local<v8::Object> target) {
  const size_t size = strlen(text);
  g_message("ASR: parseSemantic: size:%d", static_cast<int>(size));
  ParseWatch watch;
  XmlErrorHandler errors(logXmlError, &watch);
  xmlDocPtr doc = readDocument(text, size, &watch);
  if (doc == nullptr) {
    g_message("ASR: parseSemantic: Failed to parse document");
    return;
  }
  g_message("ASR: parseSemantic: succeed parse document");
  print_element_names(isolate, xmlDocGetRootElement(doc), target);
  xmlFreeDoc(doc);
}

void print_element_names(v8::Isolate* isolate, xmlNode* node, v8::Local<v8::Object> target) {
  g_message("node type: print_element_names");
  for (xmlNode* cur = node; cur != nullptr; cur = cur->next) {
    if (cur->type != XML_ELEMENT_NODE) continue;
    // Of repeated siblings only the last stays: the others' names and values must not stay
    // referenced until the whole document is converted.
    v8::HandleScope scope(isolate);
    const char* name = reinterpret_cast<const char*>(cur->name);
    g_message("node type: Element, name: %s\n", name);
    if (xmlFirstElementChild(cur) != nullptr) {
      v8::Local<v8::Object> child = v8::Object::New(isolate);
      print_element_names(isolate, cur->children, child);
      setOwnProperty(isolate, target, name, child);
      continue;
    }
    xmlChar* content = xmlNodeGetContent(cur);
    if (content == nullptr) {
      g_message("node type: Element, children, content: null\n");
      continue;
    }
    g_message("node type: Element, content: %s\n", content);
    setOwnText(isolate, target, name, reinterpret_cast<const char*>(content));
    xmlFree(content);
  }
}
