// The HTTP client behind the global `http` (get, post, get2, post2): one synchronous transfer per
// call, certificates and host names verified against the system CA bundle, http and https only.
//
// For other modules (the social services call the same cores after adding their token):
//   - httpget / httppost take a script argument array like get2 / post2 and return the reply
//     object {header, content}; replyContent gives what get / post return.
//   - httpCall is the one transfer under both; newReplyObject builds its result.
//   - setFormTokenCheck: the form builder adds the hidden "token" (hidden_value.h) of an object
//     given as a form value only when this check, installed by the module that owns such
//     objects, accepts the request URL for that object. With no check installed no token part is
//     ever added.
// The byte-level rules of requests and replies are in http_wire.h.
#ifndef TOBREL_VM_MODULES_HTTP_H
#define TOBREL_VM_MODULES_HTTP_H

#include <curl/curl.h>
#include <stddef.h>
#include <stdint.h>
#include <v8.h>

#include <string>
#include <vector>

#include "http_wire.h"

// The natives of the `http` row of the module table.
void HttpFunctionGet(const v8::FunctionCallbackInfo<v8::Value>& args);
void HttpFunctionPost(const v8::FunctionCallbackInfo<v8::Value>& args);
void HttpFunctionGet2(const v8::FunctionCallbackInfo<v8::Value>& args);
void HttpFunctionPost2(const v8::FunctionCallbackInfo<v8::Value>& args);

// get2's core: argv[0] the URL, argv[1] the headers when argc is exactly 2. The reply object, or
// empty after throwing "Signature error function" or with a script conversion's exception pending.
v8::MaybeLocal<v8::Object> httpget(v8::Isolate* isolate, const v8::Local<v8::Value>* argv, int argc);
// post2's core: url, parameters[, headers[, isForm]] (argc at most 4); same result as httpget.
v8::MaybeLocal<v8::Object> httppost(v8::Isolate* isolate, const v8::Local<v8::Value>* argv, int argc);
// A parameter sent as these exact bytes, whatever the parameters object holds under its name
// (the social services' token: a script string would carry it one character per byte, and its
// UTF-8 form is not the token).
struct ByteParameter {
  std::string name;
  std::string bytes;
};
// httppost with the parameter `bytes.name` (in the body or the form) holding `bytes.bytes`.
v8::MaybeLocal<v8::Object> httppost(v8::Isolate* isolate, const v8::Local<v8::Value>* argv, int argc,
                                    const ByteParameter& bytes);
// The reply's `content` (what get and post return); empty with an exception pending.
v8::MaybeLocal<v8::Value> replyContent(v8::Isolate* isolate, v8::Local<v8::Object> reply);

// One part of a multipart form: text contents, or the file at `filePath`.
struct FormPart {
  std::string name;
  std::string contents;
  std::string filePath;
  bool isFile = false;
};

// A request body: none makes the request a GET.
struct HttpBody {
  enum class Kind { kFields, kForm };
  Kind kind = Kind::kFields;
  std::string fields;  // the URL-encoded text, or a file's raw bytes
  // -1: a text, sent up to its first NUL; otherwise the exact byte count (file bodies).
  int64_t len = -1;
  std::vector<FormPart> form;  // kForm: never empty (an empty form is no body)
  bool carriesToken = false;   // a service object's token is one of the parts
};

// One synchronous transfer of `url` with the header list (may be null) and the body (null: GET).
// Never throws: a failed transfer gives content "curl error" and the header text received.
v8::Local<v8::Object> httpCall(v8::Isolate* isolate, const char* url, curl_slist* headers, const HttpBody* body);

// The reply object: own plain properties `header` and `content`, each made from exactly `len`
// bytes read as UTF-8 (a NUL byte stays in the string).
v8::Local<v8::Object> newReplyObject(v8::Isolate* isolate, const char* header, size_t headerLen,
                                     const char* content, size_t contentLen);

// Whether `holder`'s hidden token may go to `url` as a form part.
using FormTokenCheck = bool (*)(v8::Isolate* isolate, v8::Local<v8::Object> holder, const char* url);
void setFormTokenCheck(FormTokenCheck check);

#endif
