// Test support: semantic documents that once cost an app far more than their size, built the
// same way for the tests that bound their cost and for the benchmark that measures it. Each
// family takes its sizes, so that one builder gives both the small and the blocking document.
#ifndef TOBREL_TESTS_SUPPORT_SEMANTIC_DOCUMENTS_H
#define TOBREL_TESTS_SUPPORT_SEMANTIC_DOCUMENTS_H

#include <stddef.h>

#include <string>

namespace tobrel_test {

// " aaaa='' aaab='' ...": `count` attributes with names of four letters, many in few bytes.
std::string letterAttributes(int count);
// " a0 CDATA '' a1 CDATA '' ...": `count` attribute defaults of a list declaration.
std::string attributeDefaults(int count);

// A SYSTEM literal that a reader gives up after 50,001 bytes, and a '[' there that opens an
// internal subset of `defaults` attribute defaults, checked against each other in each of
// `elements` elements. The literal's quote, its end to a reader that keeps to the rules, opens an
// attribute default.
std::string systemLiteralCut(int defaults, int elements);
// `count` processing instructions whose target is too long (50,001 bytes), each with a start tag
// of `attributes` attributes in what a reader that gives up the target reads as content.
std::string longInstructionTargets(int count, int attributes);
// `count` comments ending in "--->", each followed by a CDATA section that holds a "-->" and a
// start tag of `attributes` attributes: a reader that goes on after the comment's error reads
// the tag.
std::string commentsReadOn(int count, int attributes);
// The same in the prolog: the comment goes on into an instruction that hides an internal subset
// of `defaults` attribute defaults over `elements` elements.
std::string commentReadOnInProlog(int defaults, int elements);
// "<s>" then "<!--" `count` times, never closed.
std::string commentOpenings(int count);
// "<s><n0/><n1/>...</s>" up to about `size` bytes: each a new name; `*count` gets how many.
std::string distinctNames(size_t size, int* count);

}  // namespace tobrel_test

#endif
