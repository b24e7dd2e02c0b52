// The `http` object: script arguments become a header list and a body, one blocking libcurl
// transfer runs inside the native, and the reply comes back as {header, content} in UTF-8.
// The main loop (device link, timers) waits for the transfer, so a connect or a transfer that
// stalls is cut (timeouts.h); one that keeps moving is not, whatever its length.
#include "http.h"

#include <glib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "data_resource.h"
#include "hidden_value.h"
#include "http_wire.h"
#include "own_property.h"
#include "script.h"
#include "timeouts.h"

using v8::Array;
using v8::Context;
using v8::FunctionCallbackInfo;
using v8::Isolate;
using v8::Local;
using v8::MaybeLocal;
using v8::NewStringType;
using v8::Object;
using v8::String;
using v8::Value;

namespace {

constexpr char kSignatureError[] = "Signature error function";
constexpr char kCurlError[] = "curl error";
FormTokenCheck g_formTokenCheck = nullptr;

bool resourcePath(Isolate* isolate, Local<Object> resource, std::string* path) {
  if (!fileObjectPath(isolate, resource, path)) return false;
  path->resize(strlen(path->c_str()));  // the path is a C string from here on
  return true;
}

enum class HeaderList { kBuilt, kThrew, kRefused };

// Appends one "name: value" line per property of `headers`. kRefused (with its WARNING) for a
// line that must not be sent (headerLineFault); kThrew with an exception pending.
HeaderList appendCurlHeaders(Isolate* isolate, Local<Object> headers, bool carriesToken, curl_slist** list) {
  Local<Context> context = isolate->GetCurrentContext();
  Local<Array> names;
  if (!propertyNamesAsText(context, headers, &names)) return HeaderList::kThrew;
  g_debug("Headers : %d", names->Length());
  for (uint32_t i = 0; i < names->Length(); ++i) {
    Local<Value> key, value;
    if (!names->Get(context, i).ToLocal(&key) || !headers->Get(context, key).ToLocal(&value))
      return HeaderList::kThrew;
    std::string name, text;
    if (!asciiValue(isolate, key, &name) || !asciiValue(isolate, value, &text)) return HeaderList::kThrew;
    if (const char* fault = headerLineFault(name, text, carriesToken)) {
      // The name itself may hold what is refused.
      g_warning("http request not made: %s (%s)", fault, shownBytes(name).c_str());
      return HeaderList::kRefused;
    }
    g_debug("HEADER %s => %s", name.c_str(), text.c_str());
    curl_slist* grown = curl_slist_append(*list, headerLine(name, text).c_str());
    if (grown == nullptr) endOutOfMemory("malloc fail");
    *list = grown;
  }
  return HeaderList::kBuilt;
}

// The header list of the headers value (empty: none), as appendCurlHeaders reports it.
HeaderList genCurlHeaders(Isolate* isolate, Local<Value> value, bool carriesToken, curl_slist** list) {
  if (value.IsEmpty()) return HeaderList::kBuilt;
  Local<Context> context = isolate->GetCurrentContext();
  if (value->IsArray()) {
    g_debug("header array");
    Local<Array> array = value.As<Array>();
    for (uint32_t i = 0; i < array->Length(); ++i) {
      g_debug("array [%d]", i);
      Local<Value> element;
      if (!array->Get(context, i).ToLocal(&element)) return HeaderList::kThrew;
      if (!element->IsObject()) continue;
      const HeaderList appended = appendCurlHeaders(isolate, element.As<Object>(), carriesToken, list);
      if (appended != HeaderList::kBuilt) return appended;
    }
    return HeaderList::kBuilt;
  }
  g_debug("header map");
  return appendCurlHeaders(isolate, value.As<Object>(), carriesToken, list);
}

// A file object's bytes as the whole body: only a regular file counts, anything else (missing,
// a directory, a device) leaves the body empty.
void readFileBody(Isolate* isolate, Local<Object> resource, HttpBody* body) {
  std::string path;
  if (!resourcePath(isolate, resource, &path)) return;
  std::unique_ptr<ResourceContent> content = loadResourceFile(path.c_str());
  if (content == nullptr) return;
  body->fields.assign(content->buf, static_cast<size_t>(content->len));
  body->len = content->len;
}

// The text of a pair or a text part: the given bytes for the name of `bytes` (when there is
// one), else the value in UTF-8; false with an exception pending.
bool parameterText(Isolate* isolate, const std::string& name, Local<Value> value, const ByteParameter* bytes,
                   std::string* text) {
  if (bytes != nullptr && name == bytes->name) {
    *text = bytes->bytes;
    return true;
  }
  return utf8Value(isolate, value, text);
}

// The URL-encoded (or raw file) body of `parameters`; false with an exception pending.
bool genCurlPostSimple(Isolate* isolate, Local<Object> parameters, const ByteParameter* bytes, HttpBody* body) {
  Local<Context> context = isolate->GetCurrentContext();
  g_debug("genCurlPostSimple");
  Local<Array> names;
  if (!propertyNamesAsText(context, parameters, &names)) return false;
  g_debug("Post params: %d", names->Length());
  UrlEncodedBody pairs;
  bool fileBody = false;
  for (uint32_t i = 0; i < names->Length(); ++i) {
    Local<Value> key, value;
    if (!names->Get(context, i).ToLocal(&key) || !parameters->Get(context, key).ToLocal(&value)) return false;
    if (value->IsObject() && names->Length() == 1) {
      g_debug("genCurlPostSimple : value->IsObject() && arrayKey->Length() == 1");
      if (isFileObject(isolate, value)) {
        readFileBody(isolate, value.As<Object>(), body);
        fileBody = true;
        break;
      }
      continue;
    }
    std::string name, text;
    if (!utf8Value(isolate, key, &name) || !parameterText(isolate, name, value, bytes, &text)) return false;
    g_debug("%s => %s", name.c_str(), text.c_str());
    if (pairs.append(name, text)) g_debug("postSize realloc");
    g_debug("postSize : %d", static_cast<int>(pairs.written()));
    g_debug("data : %s", pairs.text().c_str());
  }
  if (!fileBody) {
    g_debug("postSize : %d", static_cast<int>(pairs.written()));
    body->fields = pairs.finish();
    body->len = -1;
  }
  g_warning("http data the end : %s ", body->fields.c_str());
  return true;
}

// The multipart form of `parameters` for a request to `url`; false with an exception pending.
bool genCurlPostForm(Isolate* isolate, Local<Object> parameters, const char* url, const ByteParameter* bytes,
                     HttpBody* body) {
  Local<Context> context = isolate->GetCurrentContext();
  Local<Array> names;
  if (!propertyNamesAsText(context, parameters, &names)) return false;
  g_debug("Post params: %d", names->Length());
  body->kind = HttpBody::Kind::kForm;
  for (uint32_t i = 0; i < names->Length(); ++i) {
    Local<Value> key, value;
    if (!names->Get(context, i).ToLocal(&key) || !parameters->Get(context, key).ToLocal(&value)) return false;
    FormPart part;
    if (value->IsObject()) {
      Local<Object> object = value.As<Object>();
      if (!utf8Value(isolate, key, &part.name)) return false;
      Local<Value> token;
      if (getHiddenValue(isolate, object, "token", &token) && token->IsString()) {
        // Only the service that owns the token may receive it: anywhere else the script could
        // read its own token back.
        if (g_formTokenCheck == nullptr || !g_formTokenCheck(isolate, object, url)) continue;
        if (!asciiValue(isolate, token, &part.contents)) return false;
        g_debug("TOKEN %s", part.contents.c_str());
        body->carriesToken = true;
      } else if (isFileObject(isolate, object)) {
        if (!resourcePath(isolate, object, &part.filePath)) return false;
        part.isFile = true;
      } else {
        continue;
      }
    } else {
      if (!utf8Value(isolate, key, &part.name) || !parameterText(isolate, part.name, value, bytes, &part.contents))
        return false;
      g_debug("%s => %s", part.name.c_str(), part.contents.c_str());
    }
    body->form.push_back(std::move(part));
  }
  return true;
}

// Owns the transfer's libcurl objects until the native returns.
struct Transfer {
  ~Transfer() {
    if (mime != nullptr) curl_mime_free(mime);
    if (easy != nullptr) curl_easy_cleanup(easy);
  }
  CURL* easy = nullptr;
  curl_mime* mime = nullptr;
};

// The form as a libcurl MIME body; a file part that is not a regular file fails the transfer
// like any read error (a directory or a device has no content to send).
CURLcode buildMime(CURL* easy, const std::vector<FormPart>& parts, curl_mime** mime) {
  *mime = curl_mime_init(easy);
  if (*mime == nullptr) return CURLE_OUT_OF_MEMORY;
  for (const FormPart& part : parts) {
    curl_mimepart* added = curl_mime_addpart(*mime);
    if (added == nullptr) return CURLE_OUT_OF_MEMORY;
    CURLcode result = curl_mime_name(added, part.name.c_str());
    if (result != CURLE_OK) return result;
    if (!part.isFile) {
      result = curl_mime_data(added, part.contents.data(), part.contents.size());
    } else {
      struct stat info;
      if (stat(part.filePath.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return CURLE_READ_ERROR;
      result = curl_mime_filedata(added, part.filePath.c_str());
    }
    if (result != CURLE_OK) return result;
  }
  return CURLE_OK;
}

CURLcode perform(Transfer* transfer, const char* url, curl_slist* headers, const HttpBody* body, CurlBuffer* content,
                 ReplyHeader* header) {
  CURL* easy = transfer->easy;
  // Certificates and host names are verified against the system CA bundle; a failure is a
  // failed transfer like any other.
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  // Web requests only: file:// and the other schemes would go around the app-folder rule.
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, curlWriteCallback);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, content);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, curlHeaderCallback);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, header);
  // The app's main loop waits for the transfer: a server that does not answer must not hold
  // it for ever. Only a stall is cut, never a transfer that keeps moving.
  const long stallSeconds = static_cast<long>((scaledTimeoutMs(kHttpStallTimeoutMs) + 999) / 1000);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(scaledTimeoutMs(kHttpConnectTimeoutMs)));
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, stallSeconds);
  curl_easy_setopt(easy, CURLOPT_URL, url);
  curl_easy_setopt(easy, CURLOPT_HEADER, 0L);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  if (body != nullptr) {
    g_debug("datapost != NULL");
    if (body->kind == HttpBody::Kind::kForm) {
      CURLcode built = buildMime(easy, body->form, &transfer->mime);
      if (built != CURLE_OK) return built;
      curl_easy_setopt(easy, CURLOPT_MIMEPOST, transfer->mime);
    } else {
      g_debug("httpCall isForm = false : %s", body->fields.c_str());
      g_debug("httpCall datapost.len : %d", static_cast<int>(body->len));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body->fields.c_str());
      if (body->len != 0) curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->len));
    }
  }
  return curl_easy_perform(easy);
}

// The WARNING that names why the transfer was cut or refused, for the causes of our own making.
void warnCause(CURL* easy, CURLcode result, const ReplyHeader& header) {
  if (!header.refused.empty()) {
    g_warning("http reply refused: %s", header.refused.c_str());
  } else if (result == CURLE_OPERATION_TIMEDOUT) {
    // No transfer had begun: the connection (or its TLS handshake) was never complete.
    curl_off_t pretransfer = 0;
    curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
    if (pretransfer == 0)
      g_warning("http transfer cut: no connection within %u s", kHttpConnectTimeoutMs / 1000);
    else
      g_warning("http transfer cut: less than 1 byte a second over %u s", kHttpStallTimeoutMs / 1000);
  }
}

// The failed-transfer content; the header text stays as collected.
void markFailed(CurlBuffer* content) {
  content->assign(kCurlError, strlen(kCurlError));
  g_debug("curl error : %s", content->data);
}

// get and post: the reply's content instead of the reply.
void returnContent(const FunctionCallbackInfo<Value>& args, MaybeLocal<Object> reply) {
  Local<Object> object;
  Local<Value> content;
  if (!reply.ToLocal(&object) || !replyContent(args.GetIsolate(), object).ToLocal(&content)) return;
  args.GetReturnValue().Set(content);
}

template <int kMaxArgs>
MaybeLocal<Object> callCore(const FunctionCallbackInfo<Value>& args,
                            MaybeLocal<Object> (*core)(Isolate*, const Local<Value>*, int)) {
  Local<Value> argv[kMaxArgs];
  const int argc = std::min(args.Length(), kMaxArgs);
  for (int i = 0; i < argc; ++i) argv[i] = args[i];
  return core(args.GetIsolate(), argv, argc);
}

}  // namespace

// ---- The client ----

void setFormTokenCheck(FormTokenCheck check) { g_formTokenCheck = check; }

Local<Object> newReplyObject(Isolate* isolate, const char* header, size_t headerLen, const char* content,
                             size_t contentLen) {
  auto text = [isolate](const char* what, const char* bytes, size_t length) {
    Local<String> string;
    // A reply beyond the engine's longest string becomes the empty string rather than a crash,
    // and the log says why the script got nothing.
    if (length > static_cast<size_t>(String::kMaxLength) ||
        !String::NewFromUtf8(isolate, bytes != nullptr ? bytes : "", NewStringType::kNormal, static_cast<int>(length))
             .ToLocal(&string)) {
      g_warning("http reply too long to hold: %s of %zu bytes returned as \"\"", what, length);
      return String::Empty(isolate);
    }
    return string;
  };
  Local<Object> reply = Object::New(isolate);
  setOwnProperty(isolate, reply, "header", text("header", header, headerLen));
  setOwnProperty(isolate, reply, "content", text("content", content, contentLen));
  return reply;
}

Local<Object> httpCall(Isolate* isolate, const char* url, curl_slist* headers, const HttpBody* body) {
  CurlBuffer content;
  ReplyHeader header;
  Transfer transfer;
  transfer.easy = curl_easy_init();
  const CURLcode result =
      transfer.easy == nullptr ? CURLE_FAILED_INIT : perform(&transfer, url, headers, body, &content, &header);
  if (result != CURLE_OK) {
    g_warning("curl error code: %d", result);
    warnCause(transfer.easy, result, header);
    markFailed(&content);
  } else {
    decodeReplyBody(&content, header.text);
  }
  return newReplyObject(isolate, header.text.data, header.text.len, content.data, content.len);
}

namespace {

// The reply of a request that was not made: the failed-transfer content, no header text.
Local<Object> notMadeReply(Isolate* isolate) {
  CurlBuffer content;
  markFailed(&content);
  return newReplyObject(isolate, nullptr, 0, content.data, content.len);
}

// Whether a NUL would cut the URL or a form part's name short (the request would go elsewhere,
// or a part under another name): WARNING naming the cause. The URL is not shown: a service's
// token may be in it.
bool nulCutsRequest(const std::string& url, const HttpBody* body) {
  if (url.find('\0') != std::string::npos) {
    g_warning("http request not made: NUL in the URL");
    return true;
  }
  if (body == nullptr || body->kind != HttpBody::Kind::kForm) return false;
  for (const FormPart& part : body->form) {
    if (part.name.find('\0') != std::string::npos) {
      g_warning("http request not made: NUL in a form name (%s)", shownBytes(part.name).c_str());
      return true;
    }
  }
  return false;
}

// The transfer with the script's headers value (empty: none); nothing when building the header
// list threw. A NUL in the URL or a form name, or a refused header line, means no request at
// all, with the failed-transfer result. `carriesToken`: a service's token is in the body.
MaybeLocal<Object> callWithHeaders(Isolate* isolate, const std::string& url, Local<Value> headersValue,
                                   const HttpBody* body, bool carriesToken) {
  if (nulCutsRequest(url, body)) return notMadeReply(isolate);
  curl_slist* headers = nullptr;
  MaybeLocal<Object> reply;
  switch (genCurlHeaders(isolate, headersValue, carriesToken, &headers)) {
    case HeaderList::kBuilt: reply = httpCall(isolate, url.c_str(), headers, body); break;
    case HeaderList::kRefused: reply = notMadeReply(isolate); break;
    case HeaderList::kThrew: break;
  }
  curl_slist_free_all(headers);
  return reply;
}

// post2's core, with the parameter of `bytes` (when given) holding its bytes.
MaybeLocal<Object> postCore(Isolate* isolate, const Local<Value>* argv, int argc, const ByteParameter* bytes) {
  if (argc < 2 || !argv[0]->IsString() || !argv[1]->IsObject()) {
    throwText(isolate, kSignatureError);
    return {};
  }
  Local<Value> headersValue = argc >= 3 && argv[2]->IsObject() ? argv[2] : Local<Value>();
  const bool isForm = argc == 4 && argv[3]->IsBoolean() && argv[3]->IsTrue();
  g_debug("isForm %d", isForm ? 1 : 0);
  std::string url;
  if (!asciiValue(isolate, argv[0], &url)) return {};
  Local<Object> parameters = argv[1].As<Object>();
  HttpBody body;
  const bool built = isForm ? genCurlPostForm(isolate, parameters, url.c_str(), bytes, &body)
                            : genCurlPostSimple(isolate, parameters, bytes, &body);
  if (!built) return {};
  g_debug("httppost to %s...", url.c_str());
  // A form without a part is no body at all: the request goes out as a GET.
  const bool hasBody = body.kind == HttpBody::Kind::kFields || !body.form.empty();
  // The social services' own post always carries its token; http.post2 when a service object
  // added its token to the form.
  const bool carriesToken = bytes != nullptr || body.carriesToken;
  return callWithHeaders(isolate, url, headersValue, hasBody ? &body : nullptr, carriesToken);
}

}  // namespace

MaybeLocal<Value> replyContent(Isolate* isolate, Local<Object> reply) {
  return reply->Get(isolate->GetCurrentContext(), newString(isolate, "content"));
}

MaybeLocal<Object> httpget(Isolate* isolate, const Local<Value>* argv, int argc) {
  g_debug("httpget...");
  if (argc < 1 || !argv[0]->IsString()) {
    throwText(isolate, kSignatureError);
    return {};
  }
  Local<Value> headersValue = argc == 2 && argv[1]->IsObject() ? argv[1] : Local<Value>();
  std::string url;
  if (!asciiValue(isolate, argv[0], &url)) return {};
  g_debug("httpget to %s...", url.c_str());
  return callWithHeaders(isolate, url, headersValue, nullptr, false);
}

MaybeLocal<Object> httppost(Isolate* isolate, const Local<Value>* argv, int argc) {
  return postCore(isolate, argv, argc, nullptr);
}

MaybeLocal<Object> httppost(Isolate* isolate, const Local<Value>* argv, int argc, const ByteParameter& bytes) {
  return postCore(isolate, argv, argc, &bytes);
}

void HttpFunctionGet2(const FunctionCallbackInfo<Value>& args) {
  Local<Object> reply;
  if (callCore<2>(args, httpget).ToLocal(&reply)) args.GetReturnValue().Set(reply);
}

void HttpFunctionPost2(const FunctionCallbackInfo<Value>& args) {
  Local<Object> reply;
  if (callCore<4>(args, httppost).ToLocal(&reply)) args.GetReturnValue().Set(reply);
}

void HttpFunctionGet(const FunctionCallbackInfo<Value>& args) { returnContent(args, callCore<2>(args, httpget)); }

void HttpFunctionPost(const FunctionCallbackInfo<Value>& args) { returnContent(args, callCore<4>(args, httppost)); }
