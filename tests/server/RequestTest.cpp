// Request dispatch over an in-memory stream: the protocol paths that end
// before any device operation.
#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <sstream>
#include <string>

#include "CEMILog.h"
#include "CEMIRequest.h"

namespace cemi {
namespace {

/// A stream that reads a fixed input and collects what is written apart from it.
class DuplexBuffer : public std::streambuf {
 public:
  explicit DuplexBuffer(std::string input) : input_(std::move(input)) {
    setg(input_.data(), input_.data(), input_.data() + input_.size());
  }
  std::string output;
  std::string unread() const { return std::string(gptr(), egptr()); }

 protected:
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) output += static_cast<char>(c);
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    output.append(s, static_cast<std::size_t>(n));
    return n;
  }

 private:
  std::string input_;
};

class Request : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { xmlInitParser(); }
  void SetUp() override {
    CEMILog::instance().setLevel(LOG_DEBUG);
    CEMILog::instance().setSink([this](int level, const std::string& text) { log_ += std::to_string(level) + " " + text + "\n"; });
    settings_.serverIP = "127.0.0.1";
    settings_.serverPort = 1;
  }
  void TearDown() override {
    CEMILog::instance().setSink(nullptr);
    CEMILog::instance().setLevel(LOG_ALERT);
  }

  /// Serves `input` (request line and what follows) and returns the reply.
  std::string serve(const std::string& input, std::string* unread = nullptr) {
    DuplexBuffer buffer(input);
    std::iostream stream(&buffer);
    const CEMIRequestLine line = readRequestLine(stream);
    handleRequest(line.text, stream, settings_);
    if (unread != nullptr) *unread = buffer.unread();
    return buffer.output;
  }

  ServiceSettings settings_;
  std::string log_;
};

TEST_F(Request, NoReplyWithoutKeywordCommandOrFields) {
  for (const char* input : {"qvxml:search\n", "QVXML\n", "QVXML:nothing\n", "QVXML:get:gw\n", "QVXML:upr\n",
                            "QVXML:peek\n", "QVXML:put:gw\n", "\n"}) {
    SCOPED_TRACE(input);
    EXPECT_EQ(serve(input), "");
  }
  EXPECT_NE(log_.find("5 Unknown request. Closing connection."), std::string::npos) << log_;
}

TEST_F(Request, UnknownCategoryAnswersWithoutReadingTheDocument) {
  std::string unread;
  EXPECT_EQ(serve("QVXML:put:gw:10.0.0.5:3671:nokeyword:5\n<a/>tail", &unread), "ERROR: PROPERTY DOWNLOAD FAILS\n");
  EXPECT_EQ(unread, "<a/>tail");
  EXPECT_EQ(serve("QVXML:peek:gw:10.0.0.5:3671\n"), "ERROR: PROPERTY UPLOAD FAILS\n");
}

TEST_F(Request, BrokenDocumentGivesTheParserLineAndTheFailureLine) {
  const std::string notWellFormed = "QVXML not well formed...\n";
  EXPECT_EQ(serve("QVXML:set:20\n<qvxml><gateway"), notWellFormed + "ERROR: DOWNLOAD FAILS\n");
  EXPECT_EQ(serve("QVXML:set:abc\n<qvxml/>"), notWellFormed + "ERROR: DOWNLOAD FAILS\n");
  EXPECT_EQ(serve("QVXML:dlr\n"), notWellFormed + "ERROR: WRITING ROUTE TABLE FAILS\n");
  EXPECT_EQ(serve("QVXML:put:gw:10.0.0.5:3671:schedules:3\n<qvxml/>"),
            notWellFormed + "ERROR: PROPERTY DOWNLOAD FAILS\n");
  // The announced length bounds the document: the rest stays unread.
  std::string unread;
  serve("QVXML:set:4\n<qvxml/>", &unread);
  EXPECT_EQ(unread, "ml/>");
}

}  // namespace
}  // namespace cemi
