// The pre-scan of request documents: what it lets through to the parser
// whole, and where it ends a document whose start tag is too long or carries
// too many attributes.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>

#include "CEMIDocumentGuard.h"

namespace cemi {
namespace {

/// An element with `count` attributes a0="v" ... .
std::string attributes(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += " a" + std::to_string(i) + "=\"v\"";
  return text;
}

/// What the guard passes of `document` (announced whole) and its verdict.
std::pair<std::string, CEMIDocumentScan::Verdict> pass(const std::string& document, std::uint64_t length) {
  std::istringstream source(document);
  CEMIDocumentGuard guard(*source.rdbuf(), length);
  std::istream in(&guard);
  std::ostringstream passed;
  passed << in.rdbuf();
  return {passed.str(), guard.verdict()};
}

TEST(CEMIDocumentGuard, PassesEveryShapeWithinTheBoundsWhole) {
  const std::string limit = std::string(CEMIDocumentScan::kMaxStartTag - 3, 'x');  // "<", name, ">" = 64 KB
  const std::string cases[] = {
      "<qvxml><gateway name=\"gw\" ip=\"10.0.0.1\"/></qvxml>",
      "<r" + attributes(256) + "/>",                                 // exactly the most attributes
      "<r a=\"" + std::string(60000, '=') + "\"/>",                   // '=' inside a value is no attribute
      "<" + limit + ">",                                             // exactly the longest start tag
      "<r><!-- " + attributes(1000) + " <x --></r>",                 // a comment is no start tag
      "<r><![CDATA[ <x" + attributes(1000) + "> ]]]></r>",           // nor is a CDATA section
      "<?xml version=\"1.0\"?><?pi" + attributes(1000) + "?><r/>",   // nor are instructions
      "<!DOCTYPE r><r b='>'" + attributes(10) + "/>",                // a quoted '>' does not end the tag
      "</" + std::string(200000, 'e') + ">",                         // end tags are not bounded
      "<r>" + std::string(300000, '=') + "</r>",                     // text is not bounded
      "<!---><r" + attributes(3) + "/>--><r/>",                      // "<!--->" leaves the comment open
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const auto [passed, verdict] = pass(cases[i], cases[i].size());
    EXPECT_EQ(verdict, CEMIDocumentScan::Fine);
    EXPECT_EQ(passed, cases[i]);
  }
}

TEST(CEMIDocumentGuard, EndsTheDocumentBeforeTheTagThatBreaksABound) {
  struct Case {
    std::string document;
    CEMIDocumentScan::Verdict verdict;
  };
  const std::string prefix = "<qvxml><gateway name=\"gw\">";
  const Case cases[] = {
      {prefix + "<r" + attributes(257) + "/></gateway></qvxml>", CEMIDocumentScan::TooManyAttributes},
      {prefix + "<r" + attributes(100000) + "/>", CEMIDocumentScan::TooManyAttributes},
      {prefix + "<" + std::string(CEMIDocumentScan::kMaxStartTag, 'x') + ">", CEMIDocumentScan::TagTooLong},
      {prefix + "<r a=\"" + std::string(100000, '=') + "\"/>", CEMIDocumentScan::TagTooLong},
      {prefix + "<r a='" + std::string(100000, ' '), CEMIDocumentScan::TagTooLong},  // never closed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document.substr(0, 60));
    const auto [passed, verdict] = pass(c.document, c.document.size());
    EXPECT_EQ(verdict, c.verdict);
    // What was passed is a prefix that stops inside the offending tag, so the
    // parser never sees it close.
    EXPECT_LT(passed.size(), c.document.size());
    EXPECT_EQ(c.document.compare(0, passed.size(), passed), 0);
    EXPECT_GE(passed.size(), prefix.size());
    EXPECT_LE(passed.size(), prefix.size() + CEMIDocumentScan::kMaxStartTag + 1);
  }
}

TEST(CEMIDocumentGuard, ScanningInPiecesAgreesWithScanningByteByByte) {
  // The piece-wise scan skips runs with a search; wherever the pieces are
  // cut, it must stop at the same byte with the same verdict.
  const std::size_t max = CEMIDocumentScan::kMaxStartTag;
  const std::string documents[] = {
      "<?xml version=\"1.0\"?><!DOCTYPE q><q a='1' b=\"x>y\"><!-- a --- b ---><![CDATA[ ]] ]]]><?p ?? ?></q>",
      "<r" + attributes(256) + "/><r" + attributes(257) + "/>",
      "<r a=\"" + std::string(max - 6, 'v') + "\">",   // closes exactly at the bound
      "<r a=\"" + std::string(max - 5, 'v') + "\">",   // one byte past it
      "<r a='" + std::string(max, 'v'),                // never closed
      "<" + std::string(max, 'n') + ">",
      "<!---><r" + attributes(300) + "/>--><r" + attributes(300) + "/>",
      // '=', '>' and the other quote inside values count for nothing
      "<q a=\"=\" b='\"=>' c=\"'\"" + attributes(253) + "/><q" + attributes(256) + " d='=='/>",
      // values and texts about as long as the span looked at before a search
      "<q a=\"" + std::string(15, 'v') + "\" b=\"" + std::string(16, 'v') + "\" c='" + std::string(17, '>') + "'><>" +
          std::string(17, 't') + "</q ><r" + attributes(257) + "/>",
  };
  for (const std::string& document : documents) {
    CEMIDocumentScan byByte;
    std::size_t expected = 0;
    while (expected < document.size() && byByte.feed(document[expected]) == CEMIDocumentScan::Fine) ++expected;
    const std::size_t pieces[] = {1, 2, 7, 1024, document.size()};
    for (const std::size_t piece : pieces) {
      SCOPED_TRACE(document.substr(0, 40) + " in pieces of " + std::to_string(piece));
      CEMIDocumentScan scan;
      std::size_t passed = 0;
      for (std::size_t at = 0; at < document.size() && passed == at; at += piece) {
        passed += scan.feed(document.data() + at, std::min(piece, document.size() - at));
      }
      EXPECT_EQ(passed, expected);
      EXPECT_EQ(scan.verdict(), byByte.verdict());
    }
  }
}

TEST(CEMIDocumentGuard, ReadsNoMoreThanTheAnnouncedLength) {
  const std::string document = "<r/>trailing bytes of the next request";
  std::istringstream source(document);
  {
    CEMIDocumentGuard guard(*source.rdbuf(), 4);
    std::istream in(&guard);
    std::ostringstream passed;
    passed << in.rdbuf();
    EXPECT_EQ(passed.str(), "<r/>");
  }
  std::string rest;
  std::getline(source, rest);
  EXPECT_EQ(rest, "trailing bytes of the next request");
  // A length beyond the stream gives what there is.
  EXPECT_EQ(pass("<r/>", 1000).first, "<r/>");
}

}  // namespace
}  // namespace cemi
