// The builders of semantic_documents.h.
#include "semantic_documents.h"

#include "process.h"

namespace tobrel_test {

// Each name is i counted in base 26 over four letters. For example, i = 27 gives "aabb" (27/26 = 1
// → 'b', 27%26 = 1 → 'b'). Names repeat after 26^4 = 456,976 attributes.
std::string letterAttributes(int count) {
  std::string out;
  for (int i = 0; i < count; ++i)
    out += std::string{' ', char('a' + i / 17576 % 26), char('a' + i / 676 % 26), char('a' + i / 26 % 26),
                       char('a' + i % 26)} +
           "=''";
  return out;
}

std::string attributeDefaults(int count) {
  std::string out;
  // Decimal suffixes keep every default's name distinct: a0, a1, a2 and so on.
  for (int i = 0; i < count; ++i) out += " a" + std::to_string(i) + " CDATA ''";
  return out;
}

std::string systemLiteralCut(int defaults, int elements) {
  // The 50,001 x's sit inside the quoted literal, so the '[' and the ATTLIST after them are still
  // literal text to a reader that keeps to the rules.
  return "<!DOCTYPE s SYSTEM \"" + std::string(50001, 'x') + "[<!ATTLIST b" + attributeDefaults(defaults) +
         " c CDATA \"> x\">]><s>" + repeat("<b/>", static_cast<size_t>(elements)) + "</s>";
}

std::string longInstructionTargets(int count, int attributes) {
  const std::string target = "<?" + std::string(50001, 'p');
  // Every copy repeats the same 50,001-byte target, so the document grows by about 50 KB for each
  // `count`.
  return "<s>" + repeat(target + " <d" + letterAttributes(attributes) + "/>?>", static_cast<size_t>(count)) + "</s>";
}

std::string commentsReadOn(int count, int attributes) {
  // "--->" ends each comment with a '-' just before "-->", and the CDATA section then holds the
  // tag as plain text.
  return "<s>" + repeat("<!-- x ---><![CDATA[ --><d" + letterAttributes(attributes) + "/>]]>", static_cast<size_t>(count)) +
         "</s>";
}

std::string commentReadOnInProlog(int defaults, int elements) {
  return "<!-- x ---><?p --><!DOCTYPE s [<!ATTLIST b" + attributeDefaults(defaults) + "]><s>" +
         repeat("<b/>", static_cast<size_t>(elements)) + "</s>?>";
}

// None of the comments is ever closed, so the whole rest of the text after the first "<!--" is
// comment.
std::string commentOpenings(int count) { return "<s>" + repeat("<!--", static_cast<size_t>(count)) + "</s>"; }

std::string distinctNames(size_t size, int* count) {
  std::string xml = "<s>";
  *count = 0;
  while (xml.size() < size - 32) xml += "<n" + std::to_string((*count)++) + "/>";
  return xml + "</s>";
}

}  // namespace tobrel_test
