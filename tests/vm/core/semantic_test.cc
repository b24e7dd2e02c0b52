// Semantic result conversion: XML elements into properties of a script object.
#include "semantic.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <chrono>
#include <string>
#include <vector>

#include "script_env.h"
#include "semantic_documents.h"
#include "temp_dir.h"

namespace {

const char* const kRefusedDocumentType =
    "ASR: parseSemantic: a document type declaration other than a name and an external identifier is refused";
const char* const kRefusedAttributes = "ASR: parseSemantic: a start tag with more than 1000 attributes is refused";
const char* const kRefusedNamespaces =
    "ASR: parseSemantic: an element with more than 1000 namespace declarations in scope is refused";
const char* const kRefusedEncoding = "ASR: parseSemantic: a document in an encoding that does not keep ASCII is refused";
const char* const kRefusedSize = "ASR: parseSemantic: a semantic text longer than 65536 bytes is refused";
const char* const kUnchanged = R"({"keep":1,"a":"old"})";

// " a0='' a1='' ..." with `count` attributes named `prefix`N.
std::string attributes(int count, const std::string& prefix = "a") {
  std::string out;
  for (int i = 0; i < count; ++i) out += " " + prefix + std::to_string(i) + "=''";
  return out;
}

std::string repeat(const std::string& piece, int times) {
  std::string out;
  out.reserve(piece.size() * static_cast<size_t>(times));
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// One row of a table of documents: refused for `reason` (null: converted to `json`).
struct Screened {
  const char* what;
  std::string xml;
  const char* reason;
  std::string json = "";
};

class SemanticTest : public ::testing::Test {
 protected:
  // Parses `xml` into a target that already holds {keep: 1, a: "old"} and returns its JSON.
  std::string convert(const std::string& xml) {
    env.run("var target = {keep: 1, a: 'old'};");
    parseSemantic(env.isolate(), xml.c_str(), target());
    return env.run("JSON.stringify(target)");
  }
  // The scan that refuses a document before libxml2 reads it: the failure line, nothing set and
  // the reason at DEBUG; a document it lets through converts as ever.
  void expectScreened(const std::vector<Screened>& cases) {
    for (const auto& c : cases) {
      env.clearLogs();
      const std::string json = convert(c.xml);
      if (c.reason == nullptr) {
        EXPECT_EQ(json, c.json) << c.what;
        continue;
      }
      EXPECT_EQ(json.substr(0, 200), kUnchanged) << c.what;
      EXPECT_TRUE(env.loggedAt(G_LOG_LEVEL_MESSAGE, "ASR: parseSemantic: Failed to parse document")) << c.what;
      EXPECT_TRUE(env.loggedAt(G_LOG_LEVEL_DEBUG, c.reason))
          << c.what << "\n" << ::testing::PrintToString(env.messages(G_LOG_LEVEL_DEBUG)).substr(0, 500);
    }
  }
  v8::Local<v8::Object> target() {
    v8::Local<v8::Context> context = env.context();
    return context->Global()
        ->Get(context, v8::String::NewFromUtf8Literal(env.isolate(), "target"))
        .ToLocalChecked()
        .As<v8::Object>();
  }
  tobrel_test::ScriptEnv env;
};

TEST_F(SemanticTest, ConvertsElementsToProperties) {
  const struct {
    const char* what;
    const char* xml;
    const char* json;
  } cases[] = {
      {"nested", "<semantic><city>Paris</city><when><day>today</day></when></semantic>",
       R"({"keep":1,"a":"old","semantic":{"city":"Paris","when":{"day":"today"}}})"},
      {"root is a property", "<a>new</a>", R"({"keep":1,"a":"new"})"},
      {"replaces an existing one", "<keep>2</keep>", R"({"keep":"2","a":"old"})"},
      {"leaf values stay strings", "<s><n>5</n><b>true</b></s>", R"({"keep":1,"a":"old","s":{"n":"5","b":"true"}})"},
      {"last of repeated siblings", "<s><x>1</x><x>2</x><y>3</y><x>4</x></s>",
       R"({"keep":1,"a":"old","s":{"x":"4","y":"3"}})"},
      {"attributes dropped", "<s><c id=\"1\" v=\"2\"/><d id=\"3\">t</d></s>",
       R"({"keep":1,"a":"old","s":{"c":"","d":"t"}})"},
      {"root attributes dropped", "<s lang=\"fr\"><c>1</c></s>", R"({"keep":1,"a":"old","s":{"c":"1"}})"},
      {"text beside child elements dropped", "<s>before<c>1</c>after</s>", R"({"keep":1,"a":"old","s":{"c":"1"}})"},
      {"spaces kept", "<s><c>  two words \n</c></s>", R"({"keep":1,"a":"old","s":{"c":"  two words \n"}})"},
      {"references and cdata joined", "<s><c>a&amp;b&#233;<![CDATA[<x>]]></c></s>",
       R"({"keep":1,"a":"old","s":{"c":"a&bé<x>"}})"},
      {"comments and instructions skipped", "<s><!--c--><?pi d?><c>1<!--x-->2</c></s>",
       R"({"keep":1,"a":"old","s":{"c":"12"}})"},
      {"utf-8 text", "<s><c>café 東京</c></s>", R"({"keep":1,"a":"old","s":{"c":"café 東京"}})"},
      {"declared encoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><s><c>caf\xe9</c></s>",
       R"({"keep":1,"a":"old","s":{"c":"café"}})"},
      {"deep nesting", "<s><a><b><c><d>z</d></c></b></a></s>",
       R"({"keep":1,"a":"old","s":{"a":{"b":{"c":{"d":"z"}}}}})"},
      {"prefixed names use the local name", "<s xmlns:p=\"urn:p\"><p:c>1</p:c></s>",
       R"({"keep":1,"a":"old","s":{"c":"1"}})"},
      {"own property, not the prototype", "<s><__proto__><x>1</x></__proto__></s>",
       R"({"keep":1,"a":"old","s":{"__proto__":{"x":"1"}}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(convert(c.xml), c.json) << c.what;
}

// The predefined entities and character references resolve, with or without a document type
// declaration; an external subset is never read, so what it declares stays unknown.
TEST_F(SemanticTest, PredefinedAndCharacterReferencesResolve) {
  tobrel_test::TempDir dir;
  const std::string dtd = dir.write("s.dtd", "<!ENTITY e \"from the subset\">");
  const struct {
    const char* what;
    std::string xml;
    const char* json;
  } cases[] = {
      {"predefined", "<s><c>&amp;&lt;&gt;&quot;&apos;</c></s>", R"({"keep":1,"a":"old","s":{"c":"&<>\"'"}})"},
      {"decimal and hexadecimal", "<s><c>&#233;&#xE9;&#x1F600;&#65;</c></s>",
       R"({"keep":1,"a":"old","s":{"c":"éé😀A"}})"},
      {"in a document type without a subset", "<!DOCTYPE s PUBLIC \"-//t//s\" \"s.dtd\"><s><c>&lt;&#65;</c></s>",
       R"({"keep":1,"a":"old","s":{"c":"<A"}})"},
      {"external subset not read", "<!DOCTYPE s SYSTEM \"file://" + dtd + "\"><s><c>&amp;&e;</c></s>",
       R"({"keep":1,"a":"old","s":{"c":"&"}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(convert(c.xml), c.json) << c.what;
}

// A document that declares any entity fails like a malformed one, whether it uses the entity or
// not: one entity referenced many times would grow a small text without bound.
TEST_F(SemanticTest, DocumentDeclaringEntitiesIsRefused) {
  std::string refs;
  for (int i = 0; i < 2000; ++i) refs += "&e;";
  const std::string bomb = "<!DOCTYPE s [<!ENTITY e \"" + std::string(1000, 'x') + "\">]><s><c>" + refs + "</c></s>";
  const struct {
    const char* what;
    std::string xml;
  } cases[] = {
      {"internal entity", "<!DOCTYPE s [<!ENTITY e \"word\">]><s><c>&e;</c></s>"},
      {"referenced thousands of times", bomb},
      {"declared, never used", "<!DOCTYPE s [<!ENTITY e \"word\">]><s><c>1</c></s>"},
      {"in an attribute", "<!DOCTYPE s [<!ENTITY e \"word\">]><s><c a=\"&e;\">1</c></s>"},
      {"parameter entity", "<!DOCTYPE s [<!ENTITY % p \"<!ENTITY e 'word'>\"> %p;]><s><c>&e;</c></s>"},
      {"external system entity", "<!DOCTYPE s [<!ENTITY e SYSTEM \"/etc/hostname\">]><s><c>&e;</c></s>"},
      {"external public entity",
       "<!DOCTYPE s [<!ENTITY e PUBLIC \"-//t//e\" \"http://127.0.0.1:9/e\">]><s><c>&e;</c></s>"},
      {"unparsed entity", "<!DOCTYPE s [<!NOTATION n SYSTEM \"n\"><!ENTITY e SYSTEM \"x\" NDATA n>]><s><c>1</c></s>"},
  };
  for (const auto& c : cases) {
    env.clearLogs();
    const std::string json = convert(c.xml);
    EXPECT_EQ(json.substr(0, 200), R"({"keep":1,"a":"old"})") << c.what;
    EXPECT_TRUE(env.loggedAt(G_LOG_LEVEL_MESSAGE, "ASR: parseSemantic: Failed to parse document")) << c.what;
    EXPECT_FALSE(env.logged("ASR: parseSemantic: succeed parse document")) << c.what;
    EXPECT_TRUE(env.loggedAt(G_LOG_LEVEL_DEBUG, kRefusedDocumentType)) << c.what;
  }
}

// An attribute default declared for a namespace in an internal subset is copied into every
// element: 90 KB of text made half a gigabyte. Any internal subset is refused, and so is any
// declaration the scan cannot read as libxml2 does; a bare name and an external identifier
// (never loaded) stay.
TEST_F(SemanticTest, DocumentTypeWithAnInternalSubsetIsRefused) {
  const std::string amplifier = "<!DOCTYPE s [<!ATTLIST b xmlns CDATA \"" + std::string(5000, 'x') + "\">]><s>" +
                                repeat("<b/>", 2000) + "</s>";
  expectScreened({
      {"namespace default copied into each element", amplifier, kRefusedDocumentType},
      {"attribute default", "<!DOCTYPE s [<!ATTLIST c v CDATA 'd'>]><s><c/></s>", kRefusedDocumentType},
      {"empty subset", "<!DOCTYPE s []><s/>", kRefusedDocumentType},
      {"subset after an external identifier", "<!DOCTYPE s SYSTEM 'x' [<!ELEMENT s ANY>]><s/>", kRefusedDocumentType},
      {"subset right after the declaration", "<!DOCTYPE s>[<!ATTLIST s v CDATA 'd'>]><s/>", kRefusedDocumentType},
      {"bracket where a public identifier stops", "<!DOCTYPE s PUBLIC \"[<!ATTLIST s v CDATA 'd'>]\" 'x'><s/>",
       kRefusedDocumentType},
      {"in the content", "<s><!DOCTYPE s SYSTEM 'x'></s>", kRefusedDocumentType},
      {"a second one", "<!DOCTYPE s><!DOCTYPE s><s/>", kRefusedDocumentType},
      {"bare name", "<!DOCTYPE s><s><c>1</c></s>", nullptr, R"({"keep":1,"a":"old","s":{"c":"1"}})"},
      {"system literal holding markup", "<!--c--><!DOCTYPE s SYSTEM \"x>[<y\" ><s><c>1</c></s>", nullptr,
       R"({"keep":1,"a":"old","s":{"c":"1"}})"},
      {"public identifier", "<?xml version='1.0'?>\n<!DOCTYPE s\tPUBLIC '-//t//s' 's.dtd'>\n<s><c>1</c></s>", nullptr,
       R"({"keep":1,"a":"old","s":{"c":"1"}})"},
      {"in a comment or CDATA", "<!--<!DOCTYPE s [ ]>--><s><c><![CDATA[<!DOCTYPE s [ ]>]]></c></s>", nullptr,
       R"({"keep":1,"a":"old","s":{"c":"<!DOCTYPE s [ ]>"}})"},
  });
}

// libxml2 compares each attribute of a start tag with every one before it: 100,000 attributes
// took it 20 s. A start tag with more than 1,000 (namespace declarations included) is refused
// before it reads any, and so are more than 1,000 namespace declarations in all, which nesting
// piles up for every name to be looked up through. The scan counts what libxml2 may read as
// attributes: never fewer, even where libxml2 reads on after an error.
TEST_F(SemanticTest, StartTagWithTooManyAttributesIsRefused) {
  const char* const kAtTheBound = R"({"keep":1,"a":"old","s":{"c":"1"}})";
  const std::string c = "<c>1</c>";
  std::string spaced;
  for (int i = 0; i <= 1000; ++i) spaced += " a" + std::to_string(i) + "\t=\n\"\"";
  expectScreened({
      {"one over", "<s" + attributes(1001) + ">" + c + "</s>", kRefusedAttributes},
      {"far over", "<s>" + c + "<d" + attributes(7000) + "/></s>", kRefusedAttributes},
      {"at the bound", "<s" + attributes(1000) + ">" + c + "</s>", nullptr, kAtTheBound},
      {"namespace declarations counted", "<s" + attributes(999) + " xmlns='u' xmlns:p='v'>" + c + "</s>",
       kRefusedAttributes},
      {"'>' inside a value", "<s" + attributes(600) + " v='>'" + attributes(400, "b") + ">" + c + "</s>",
       kRefusedAttributes},
      {"blanks around '=', double quotes", "<s" + spaced + ">" + c + "</s>", kRefusedAttributes},
      {"'=' inside values not counted", "<s" + attributes(999) + " v='" + repeat("=", 2000) + "'>" + c + "</s>",
       nullptr, kAtTheBound},
      {"text after the tag not counted", "<s><c>" + repeat("a=1 ", 2000) + "</c></s>", nullptr,
       R"({"keep":1,"a":"old","s":{"c":")" + repeat("a=1 ", 2000) + R"("}})"},
      {"in a comment", "<s><!--<d" + attributes(2000) + ">-->" + c + "</s>", nullptr, kAtTheBound},
      {"in a CDATA section", "<s><![CDATA[<d" + attributes(2000) + ">]]><c>1</c></s>", nullptr, kAtTheBound},
      {"in an instruction", "<s><?pi <d" + attributes(2000) + ">?>" + c + "</s>", nullptr, kAtTheBound},
      {"in a comment libxml2 leaves at a control character", "<s><!-- \x01 <d" + attributes(2000) + "/> --></s>",
       kRefusedAttributes},
      {"in a CDATA section libxml2 leaves at U+FFFE", "<s><![CDATA[\xef\xbf\xbe<d" + attributes(2000) + "/>]]></s>",
       kRefusedAttributes},
      {"in an instruction without a target", "<s><?1 <d" + attributes(2000) + "/> ?></s>", kRefusedAttributes},
      {"after an XML declaration that ends at its first '>'",
       "<?xml version='1.0' x > <s" + attributes(2000) + "/> ?>", kRefusedAttributes},
      {"inside a comment opened in a broken XML declaration",
       "<?xml version='1.0' x <!-- > <s" + attributes(2000) + "/> -->", kRefusedAttributes},
      {"after a value cut by '<'", "<s a='<d" + attributes(2000) + "/>'/>", kRefusedAttributes},
      // Only the '<' ends this value early: the quotes inside do not close it.
      {"after a value cut by '<', other quotes inside", "<r><s a=\"<d" + attributes(2000) + "/>\"/></r>",
       kRefusedAttributes},
      {"nested namespaces over the bound", repeat("<n" + attributes(400, "xmlns:p") + ">", 3) + "<s/>" +
                                               repeat("</n>", 3),
       kRefusedNamespaces},
      {"nested namespaces at the bound",
       "<s" + attributes(500, "xmlns:p") + "><t" + attributes(500, "xmlns:q") + ">" + c + "</t></s>", nullptr,
       R"({"keep":1,"a":"old","s":{"t":{"c":"1"}}})"},
      {"nested namespaces one over",
       "<s" + attributes(500, "xmlns:p") + "><t" + attributes(501, "xmlns:q") + ">" + c + "</t></s>",
       kRefusedNamespaces},
      {"an empty element's declarations in scope", "<s" + attributes(1000, "xmlns:p") + "><t xmlns:q='u'/></s>",
       kRefusedNamespaces},
      {"closed elements' declarations out of scope",
       "<s>" + repeat("<n" + attributes(600, "xmlns:p") + ">" + c + "</n>", 3) + "</s>", nullptr,
       R"({"keep":1,"a":"old","s":{"n":{"c":"1"}}})"},
      {"1,001 siblings declaring a default namespace", "<s>" + repeat("<c xmlns='u'>1</c>", 1001) + "</s>", nullptr,
       R"({"keep":1,"a":"old","s":{"c":"1"}})"},
      {"1,001 empty siblings declaring a prefix", "<s>" + repeat("<c xmlns:p='u'/>", 1001) + "</s>", nullptr,
       R"({"keep":1,"a":"old","s":{"c":""}})"},
  });
}

// The scan reads bytes as ASCII, as libxml2 reads them in UTF-8 and in the single-byte
// encodings that extend ASCII. A document in another encoding could hide its markup from the
// scan (100,000 attributes in EBCDIC took libxml2 20 s) and is refused.
TEST_F(SemanticTest, EncodingThatHidesMarkupIsRefused) {
  const std::string ebcdic = "\x4c\x6f\xa7\x94\x93\x40\xa5\x85\x99\xa2\x89\x96\x95\x7e\x7f\xf1\x4b\xf0\x7f\x6f\x6e";
  const char* const kLeaf = R"({"keep":1,"a":"old","s":{"c":"1"}})";
  expectScreened({
      {"EBCDIC", ebcdic + "\x4c\xa2\x61\x6e", kRefusedEncoding},
      {"declared EBCDIC", "<?xml version='1.0' encoding='IBM037'?>\x4c\xa2\x61\x6e", kRefusedEncoding},
      {"UTF-7 hiding '='", "<?xml version=\"1.0\" encoding=\"UTF-7\"?><s" + repeat(" a+AD0AIgAi-", 3) + "/>",
       kRefusedEncoding},
      {"Shift_JIS", "<?xml version='1.0' encoding='Shift_JIS'?><s/>", kRefusedEncoding},
      {"declared twice", "<?xml version='1.0' encoding='UTF-8' encoding='UTF-7'?><s/>", kRefusedEncoding},
      {"after a byte order mark", "\xef\xbb\xbf<?xml version='1.0' encoding='UTF-7'?><s/>", kRefusedEncoding},
      {"UTF-8", "<?xml version='1.0' encoding='utf-8'?><s><c>1</c></s>", nullptr, kLeaf},
      {"ASCII", "<?xml version='1.0' encoding='US-ASCII'?><s><c>1</c></s>", nullptr, kLeaf},
      {"windows-1252", "<?xml version='1.0' encoding='windows-1252'?><s><c>\x80</c></s>", nullptr,
       R"({"keep":1,"a":"old","s":{"c":"€"}})"},
      {"Latin-9", "<?xml version='1.0' encoding='ISO-8859-15'?><s><c>\xa4</c></s>", nullptr,
       R"({"keep":1,"a":"old","s":{"c":"€"}})"},
      {"cp1250", "<?xml version='1.0' encoding='cp1250'?><s><c>\x8a</c></s>", nullptr,
       R"({"keep":1,"a":"old","s":{"c":"Š"}})"},
      {"latin1, BOM", "\xef\xbb\xbf<?xml version='1.0' encoding='latin1'?><s><c>1</c></s>", nullptr, kLeaf},
      {"UTF-16 named in a document that is not", "<?xml version='1.0' encoding='UTF-16'?><s/>", kRefusedEncoding},
      {"no such encoding", "<?xml version='1.0' encoding='x-none'?><s/>", kRefusedEncoding},
  });
  // Every name that the converter knows for an encoding that keeps ASCII.
  for (const char* name : {"ISO-Latin-1", "L1", "IBM819", "CP819", "ISO-IR-100", "csISOLatin1", "ANSI_X3.4-1968"}) {
    expectScreened({{name, std::string("<?xml version='1.0' encoding='") + name + "'?><s><c>1</c></s>", nullptr, kLeaf}});
  }
  expectScreened({
      {"KOI8-R", "<?xml version='1.0' encoding='KOI8-R'?><s><c>\xc1</c></s>", nullptr,
       R"({"keep":1,"a":"old","s":{"c":"а"}})"},
      {"EUC-JP", "<?xml version='1.0' encoding='EUC-JP'?><s><c>\xc5\xec\xb5\xfe</c></s>", nullptr,
       R"({"keep":1,"a":"old","s":{"c":"東京"}})"},
  });
}

// Where libxml2 leaves a comment, it reads on after it as text, so the scan looks inside such a
// comment for start tags; a comment it reads whole hides nothing. Each character rule at its
// edge, both sides.
TEST_F(SemanticTest, CommentLeftAtANonCharacterIsLookedInto) {
  const std::string tag = "<d" + attributes(2000) + "/>";
  auto hiding = [&tag](const std::string& bytes) { return "<s><!-- " + bytes + " " + tag + " --><c>1</c></s>"; };
  const char* const kPassedOver = R"({"keep":1,"a":"old","s":{"c":"1"}})";
  expectScreened({
      {"U+110000", hiding("\xf4\x90\x80\x80"), kRefusedAttributes},
      {"U+10FFFF", hiding("\xf4\x8f\xbf\xbf"), nullptr, kPassedOver},
      {"a lead byte past U+10FFFF", hiding("\xf5\x80\x80\x80"), kRefusedAttributes},
      {"U+D800", hiding("\xed\xa0\x80"), kRefusedAttributes},
      {"U+D7FF", hiding("\xed\x9f\xbf"), nullptr, kPassedOver},
      {"U+FFFE", hiding("\xef\xbf\xbe"), kRefusedAttributes},
      {"U+FFFD", hiding("\xef\xbf\xbd"), nullptr, kPassedOver},
      {"U+001F", hiding("\x1f"), kRefusedAttributes},
      {"tab, line feed and carriage return", hiding("\t\n\r"), nullptr, kPassedOver},
  });
}

// The look before parsing costs the same for each byte, however the constructs that it passes
// over repeat: here on 4 MiB, which the size bound keeps from it in a conversion. Each search
// for a construct's end from the last opening on cost as much as the rest of the text.
TEST(SemanticScan, CostIsLinear) {
  const size_t frame = 4u * 1024 * 1024;
  const struct {
    const char* what;
    std::string text;
    const char* reason;
  } cases[] = {
      {"comments never closed", "<s>" + repeat("<!--", frame / 4), nullptr},
      {"CDATA sections never closed", "<s>" + repeat("<![CDATA[", frame / 9), nullptr},
      {"instructions never closed", "<s>" + repeat("<?p", frame / 3), nullptr},
      {"comments closed after a control character", "<s>" + repeat("<!--", frame / 4) + "\x01--><d" +
                                                         attributes(2000) + "/></s>",
       kRefusedAttributes},
      {"one tag's start, repeated", repeat("<s", frame / 2), nullptr},
      {"end tags", repeat("<s>", frame / 8) + repeat("</s>", frame / 8), nullptr},
  };
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    const char* reason = semanticScanRefusal(c.text.data(), c.text.size());
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took.count(), 5.0) << c.what;
    EXPECT_STREQ(reason, c.reason) << c.what;
  }
}

// A recognition's meaning is a few kilobytes; a longer text is refused before anything reads
// it, whatever it holds.
TEST_F(SemanticTest, TextOverTheSizeBoundIsRefused) {
  const std::string wrap = "<s><c></c></s>";
  auto leaf = [](size_t size) { return "<s><c>" + std::string(size - 14, 'x') + "</c></s>"; };
  expectScreened({
      {"at the bound", leaf(65536), nullptr,
       R"({"keep":1,"a":"old","s":{"c":")" + std::string(65536 - wrap.size(), 'x') + R"("}})"},
      {"one over", leaf(65537), kRefusedSize},
      {"a wide tag behind a comment of a million bytes",
       "<s><!--" + std::string(1000000, 'x') + "--><d" + attributes(2000) + "/></s>", kRefusedSize},
  });
}

// Each kind of document that blocked an app for tens of seconds to hours, at about 60 KB and
// at the size that blocked: libxml2 read on after an error into what the scan passed over, or
// its cost grew with the text inside every bound, or the scan itself was quadratic. Each now
// costs a fraction of a second (the bound is loose: emulated and loaded machines) and gives
// exactly the result shown; a parse that fails stops at its first error.
TEST_F(SemanticTest, HostileDocumentsCostLittle) {
  // 60 KB of distinct names, and what it converts to.
  int count = 0, frameCount = 0;
  const std::string namesXml = tobrel_test::distinctNames(60000, &count);
  std::string namesJson = R"({"keep":1,"a":"old","s":{)";
  for (int i = 0; i < count; ++i) namesJson += (i > 0 ? ",\"n" : "\"n") + std::to_string(i) + "\":\"\"";
  namesJson += "}}";
  const size_t frame = 16u * 1024 * 1024;
  const struct {
    const char* what;
    std::string xml;
    std::string json = "";  // empty: the target unchanged
  } cases[] = {
      {"SYSTEM literal cut, 60 KB", tobrel_test::systemLiteralCut(300, 1200)},
      {"SYSTEM literal cut, 465 KB", tobrel_test::systemLiteralCut(1000, 100000)},
      {"PI target too long, 60 KB", tobrel_test::longInstructionTargets(1, 1000)},
      {"PI target too long, 3.9 MB", tobrel_test::longInstructionTargets(4, 115000)},
      {"'--->' in the body, 60 KB", tobrel_test::commentsReadOn(1, 6000)},
      {"'--->' in the body, 3.8 MB", tobrel_test::commentsReadOn(4, 120000)},
      {"'--->' in the prolog, 60 KB", tobrel_test::commentReadOnInProlog(1000, 11000)},
      {"'--->' in the prolog, 156 KB", tobrel_test::commentReadOnInProlog(3000, 28000)},
      {"'<!--' repeated, 60 KB", tobrel_test::commentOpenings(15000)},
      {"'<!--' repeated, 1.6 MB", tobrel_test::commentOpenings(400000)},
      {"distinct names, 60 KB", namesXml, namesJson},
      {"distinct names, 16 MiB", tobrel_test::distinctNames(frame, &frameCount)},
      {"'<a/>x', 60 KB", "<s>" + repeat("<a/>x", 12000) + "</s>", R"({"keep":1,"a":"old","s":{"a":""}})"},
      {"'<a/>x', 16 MiB", "<s>" + repeat("<a/>x", static_cast<int>((frame - 16) / 5)) + "</s>"},
      {"'&' repeated, 60 KB", "<s>" + std::string(60000, '&') + "</s>"},
      {"'&' repeated, 900 KB", "<s>" + std::string(900000, '&') + "</s>"},
  };
  for (const auto& c : cases) {
    env.clearLogs();
    const auto start = std::chrono::steady_clock::now();
    const std::string json = convert(c.xml);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took.count(), 5.0) << c.what;
    const std::vector<std::string> debug = env.messages(G_LOG_LEVEL_DEBUG);
    if (!c.json.empty()) {
      EXPECT_TRUE(json == c.json) << c.what << ": " << json.substr(0, 200);
      EXPECT_EQ(debug.size(), 0u) << c.what;
      continue;
    }
    EXPECT_EQ(json.substr(0, 200), kUnchanged) << c.what;
    EXPECT_TRUE(env.loggedAt(G_LOG_LEVEL_MESSAGE, "ASR: parseSemantic: Failed to parse document")) << c.what;
    if (c.xml.size() > 65536) {
      EXPECT_EQ(debug, std::vector<std::string>{kRefusedSize}) << c.what;
      continue;
    }
    // libxml2's first error, and the few that the stop itself brings about (the text taken
    // away): not one line for each bad byte that follows.
    ASSERT_FALSE(debug.empty()) << c.what;
    EXPECT_LE(debug.size(), 4u) << c.what << "\n" << ::testing::PrintToString(debug).substr(0, 500);
    EXPECT_EQ(debug[0].rfind("ASR: parseSemantic: noname.xml:1: ", 0), 0u) << c.what << ": " << debug[0];
  }
}

void countXmlError(void* count, xmlErrorPtr) { ++*static_cast<int*>(count); }

// libxml2's own account of a bad document is a DEBUG line of the app's log, under the
// threshold and masking of every line. Another handler of the process is put back after it.
TEST_F(SemanticTest, ParserMessagesGoToTheLog) {
  int others = 0;
  xmlSetStructuredErrorFunc(&others, countXmlError);
  convert("<s><c>1</d></s>");
  EXPECT_TRUE(env.loggedAt(G_LOG_LEVEL_DEBUG,
                           "ASR: parseSemantic: noname.xml:1: Opening and ending tag mismatch: c line 1 and d"))
      << ::testing::PrintToString(env.messages(G_LOG_LEVEL_DEBUG));
  EXPECT_EQ(others, 0);
  EXPECT_EQ(xmlStructuredError, countXmlError);
  EXPECT_EQ(xmlStructuredErrorContext, &others);
  xmlSetStructuredErrorFunc(nullptr, nullptr);
}

TEST_F(SemanticTest, MalformedTextLeavesTargetUnchanged) {
  for (const char* xml : {"", "not xml", "<s><c>1</c>", "<s></t>", "<s/><t/>", "<s a=1/>", "<?xml version=\"1.0\"?>"})
    EXPECT_EQ(convert(xml), R"({"keep":1,"a":"old"})") << xml;
}

// The walk's lines, one per element and one per level walked; nothing for other nodes.
TEST_F(SemanticTest, LogsTheWalk) {
  const struct {
    const char* xml;
    std::vector<std::string> lines;
  } cases[] = {
      {"<s><!--c--><c>Paris</c><w><d/></w></s>",
       {"ASR: parseSemantic: size:38", "ASR: parseSemantic: succeed parse document", "node type: print_element_names",
        "node type: Element, name: s\n", "node type: print_element_names", "node type: Element, name: c\n",
        "node type: Element, content: Paris\n", "node type: Element, name: w\n", "node type: print_element_names",
        "node type: Element, name: d\n", "node type: Element, content: \n"}},
      {"<s>", {"ASR: parseSemantic: size:3", "ASR: parseSemantic: Failed to parse document"}},
      {"", {"ASR: parseSemantic: size:0", "ASR: parseSemantic: Failed to parse document"}},
  };
  for (const auto& c : cases) {
    env.clearLogs();
    convert(c.xml);
    EXPECT_EQ(env.messages(G_LOG_LEVEL_MESSAGE), c.lines) << c.xml;
  }
}

TEST_F(SemanticTest, NoNodeDoesNothing) {
  env.run("var target = {keep: 1};");
  print_element_names(env.isolate(), nullptr, target());
  EXPECT_EQ(env.run("JSON.stringify(target)"), R"({"keep":1})");
}

}  // namespace
