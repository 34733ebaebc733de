// The qvxml executable against a scripted fake service on a loopback port:
// the exact request bytes of each command, how replies are shown, exit codes,
// the local document check, and an unreachable or silent service.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeService.h"
#include "TestFiles.h"
#include "TestLoopback.h"
#include "TestProcess.h"

using qvtest::FakeService;
using qvtest::ProcessResult;
using qvtest::readFile;
using qvtest::TempDir;

namespace {

const std::string kCategoryReport =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
    "<gateway name=\"GW\" ip=\"192.168.1.10\" port=\"3671\" firmware=\"1.2.4\" >\n"
    "<schedules>\n</schedules>\n</gateway>\n";

// A document with bytes that must travel unchanged: ISO-8859-1 letters,
// a carriage return and no final line feed.
const std::string kDocument =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n"
    "<gateway name=\"GW\" ip=\"192.168.1.10\" port=\"3671\">\n"
    "<objects><object id=\"0\" type=\"1\" label=\"K\xFC" "che &amp; Flur\" group=\"1/2/3\" /></objects>\n"
    "</gateway>";

ProcessResult qvxml(std::uint16_t port, std::vector<std::string> args, const std::string& input = {}) {
  std::vector<std::string> argv = {qvtest::binaryPath("qvxml"), "--server", "127.0.0.1:" + std::to_string(port)};
  argv.insert(argv.end(), args.begin(), args.end());
  return qvtest::runProcess(argv, input);
}

struct RequestCase {
  const char* name;
  std::vector<std::string> args;  // "@DOC" is replaced by the document's path
  std::string line;               // expected request line (without its line feed)
  bool sendsDocument;
  std::string reply;
};

TEST(QvxmlProcess, EveryCommandSendsItsExactRequestAndShowsTheReplyAsSent) {
  TempDir dir;
  const std::string doc = dir.write("doc.xml", kDocument);
  const std::string len = std::to_string(kDocument.size());
  const RequestCase cases[] = {
      {"search --xml", {"search", "--xml"}, "QVXML:search", false,
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<gateways>\n</gateways>\n"},
      {"get", {"get", "GW", "192.168.1.10", "3671"}, "QVXML:get:GW:192.168.1.10:3671", false, kCategoryReport},
      {"get without port", {"get", "GW", "192.168.1.10"}, "QVXML:get:GW:192.168.1.10", false, kCategoryReport},
      {"upr", {"upr", "GW", "192.168.1.10", "3671"}, "QVXML:upr:GW:192.168.1.10:3671", false, kCategoryReport},
      {"peek", {"peek", "GW", "192.168.1.10", "3671", "schedules"}, "QVXML:peek:GW:192.168.1.10:3671:schedules",
       false, kCategoryReport},
      {"set", {"set", "@DOC"}, "QVXML:set:" + len, true, "OK - Download time: 2026-12-16 05:00:01\n"},
      {"dlr", {"dlr", "@DOC"}, "QVXML:dlr:" + len, true, "OK - Route table download successful\n"},
      {"put", {"put", "GW", "192.168.1.10", "3671", "schedules", "@DOC"},
       "QVXML:put:GW:192.168.1.10:3671:schedules:" + len, true, kCategoryReport},
      {"options after the command", {"get", "GW", "192.168.1.10", "--timeout", "30"}, "QVXML:get:GW:192.168.1.10",
       false, kCategoryReport},
  };
  for (const RequestCase& c : cases) {
    FakeService service({c.reply});
    std::vector<std::string> args = c.args;
    for (std::string& a : args) {
      if (a == "@DOC") a = doc;
    }
    ProcessResult r = qvxml(service.port(), args);
    service.stop();
    EXPECT_EQ(r.exitCode, 0) << c.name << "\n" << r.err;
    EXPECT_EQ(r.out, c.reply) << c.name;
    EXPECT_EQ(r.err, "") << c.name;
    std::vector<qvtest::FakeRequest> requests = service.requests();
    ASSERT_EQ(requests.size(), 1u) << c.name;
    EXPECT_EQ(requests[0].line, c.line) << c.name;
    EXPECT_EQ(requests[0].document, c.sendsDocument ? kDocument : "") << c.name;
  }
}

TEST(QvxmlProcess, DocumentFromStandardInput) {
  FakeService service({"OK - Route table download successful\n"});
  ProcessResult r = qvxml(service.port(), {"dlr", "-"}, kDocument);
  service.stop();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  ASSERT_EQ(service.requests().size(), 1u);
  EXPECT_EQ(service.requests()[0].line, "QVXML:dlr:" + std::to_string(kDocument.size()));
  EXPECT_EQ(service.requests()[0].document, kDocument);
}

struct FailureCase {
  const char* name;
  std::vector<std::string> args;
  std::string reply;
  std::string reason;  // part of the message on standard error
};

TEST(QvxmlProcess, FailedRepliesGoToStandardErrorWithExitCode1) {
  TempDir dir;
  const std::string doc = dir.write("doc.xml", kDocument);
  const FailureCase cases[] = {
      {"upload fails", {"get", "GW", "192.168.1.10"}, "ERROR: cannot connect device.\nERROR: UPLOAD FAILS\n",
       "get failed: the service answered with an error"},
      {"type check fails", {"set", doc},
       "Device configuration does not match object types. Aborting...\nERROR: DOWNLOAD FAILS\n",
       "set failed: the service answered with an error"},
      {"fatal", {"dlr", doc}, "FATAL ERROR: Couldn't process QVXML\n", "dlr failed"},
      {"closed without a word", {"peek", "GW", "192.168.1.10", "3671", "schedules"}, "",
       "peek failed: the service closed the connection without a reply"},
      {"cut report", {"upr", "GW", "192.168.1.10"}, kCategoryReport.substr(0, 60),
       "upr failed: the service's report is incomplete"},
  };
  for (const FailureCase& c : cases) {
    FakeService service({c.reply});
    ProcessResult r = qvxml(service.port(), c.args);
    service.stop();
    EXPECT_EQ(r.exitCode, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err.substr(0, c.reply.size()), c.reply) << c.name;  // the reply first, as sent
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.name << "\n" << r.err;
  }
}

TEST(QvxmlProcess, ServiceThatAnswersWithoutReadingTheDocument) {
  // The service refuses a put before reading its document and closes; a
  // document larger than the socket buffers then meets a closed connection.
  TempDir dir;
  std::string big = "<gateway>\n<!-- " + std::string(4 << 20, 'x') + " -->\n</gateway>\n";
  const std::string doc = dir.write("big.xml", big);
  FakeService service({"ERROR: PROPERTY DOWNLOAD FAILS\n", false, /*readDocument=*/false});
  ProcessResult r = qvxml(service.port(), {"put", "GW", "192.168.1.10", "3671", "nosuchcategory", doc});
  service.stop();
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1) << r.err;  // never killed by SIGPIPE
  EXPECT_NE(r.err.find("qvxml: put failed: "), std::string::npos) << r.err;
  ASSERT_EQ(service.requests().size(), 1u);
  EXPECT_EQ(service.requests()[0].line, "QVXML:put:GW:192.168.1.10:3671:nosuchcategory:" + std::to_string(big.size()));
}

TEST(QvxmlProcess, SearchShowsATableByDefault) {
  const std::string report =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<gateways>\n"
      "<gateway name=\"Zent Gateway\" ip=\"127.0.0.1\" port=\"3671\" serial=\"00FA12345678\"  />\n"
      "</gateways>\n";
  FakeService service({report});
  ProcessResult r = qvxml(service.port(), {"search"});
  service.stop();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "NAME          IP         PORT  SERIAL\n"
            "Zent Gateway  127.0.0.1  3671  00FA12345678\n");
}

TEST(QvxmlProcess, OutputFileIsReplacedOnlyBySuccessfulReport) {
  TempDir dir;
  const std::string target = dir.write("gw.xml", "previous content\n");
  {
    FakeService service({"ERROR: cannot connect device.\nERROR: UPLOAD FAILS\n"});
    ProcessResult r = qvxml(service.port(), {"get", "GW", "192.168.1.10", "-o", target});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(readFile(target), "previous content\n");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"gw.xml"});  // no temporary file left
  }
  {
    FakeService service({"", /*silent=*/true});
    ProcessResult r = qvxml(service.port(), {"--timeout", "0.3", "upr", "GW", "192.168.1.10", "-o", target});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(readFile(target), "previous content\n");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"gw.xml"});
  }
  {
    FakeService service({kCategoryReport});
    ProcessResult r = qvxml(service.port(), {"peek", "GW", "192.168.1.10", "3671", "schedules", "-o", target});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(readFile(target), kCategoryReport);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"gw.xml"});
  }
}

TEST(QvxmlProcess, MalformedDocumentIsCaughtLocallyAndNothingIsSent) {
  TempDir dir;
  const std::string bad = dir.write("bad.xml", "<gateway ip=\"192.168.1.10\">\n  <objects>\n  </object>\n</gateway>\n");
  FakeService service({"OK - Download time: x\n"});
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"set", bad}, {"dlr", bad}, {"put", "GW", "192.168.1.10", "3671", "schedules", bad}}) {
    ProcessResult r = qvxml(service.port(), args);
    EXPECT_EQ(r.exitCode, 2) << args[0];
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(bad + ":3:12: error: Opening and ending tag mismatch"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("(line 3, column 12); nothing was sent"), std::string::npos) << r.err;
  }
  ProcessResult r = qvxml(service.port(), {"set", "-"}, "<gateway>\n<a></b>\n");
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("<stdin>:2:"), std::string::npos) << r.err;
  service.stop();
  EXPECT_EQ(service.connections(), 0);
}

TEST(QvxmlProcess, ServiceDownIsExit2) {
  const std::uint16_t port = qvtest::unusedPort();
  ProcessResult r = qvxml(port, {"get", "GW", "192.168.1.10"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("cannot reach the service at 127.0.0.1:" + std::to_string(port)), std::string::npos) << r.err;
}

TEST(QvxmlProcess, SilentServiceEndsAtTheReplyTimeOut) {
  FakeService service({"", /*silent=*/true});
  ProcessResult r = qvxml(service.port(), {"--timeout", "0.5", "search"});
  service.stop();
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("did not answer within 500 ms (see --timeout)"), std::string::npos) << r.err;
  ASSERT_EQ(service.requests().size(), 1u);
  EXPECT_EQ(service.requests()[0].line, "QVXML:search");
}

TEST(QvxmlProcess, ConnectionThatNeverComesUpEndsAtTheConnectTimeOut) {
  // A listener whose accept queue is full and never drained: further
  // connection attempts stay unanswered.
  qvtest::LoopbackListener listener(0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(listener.port());
  std::vector<int> fillers;
  for (int i = 0; i < 3; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fillers.push_back(fd);
  }
  ::usleep(200 * 1000);
  ProcessResult r = qvxml(listener.port(), {"--connect-timeout", "1", "search"});
  for (int fd : fillers) ::close(fd);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("no connection within 1 s (see --connect-timeout)"), std::string::npos) << r.err;
}

struct UsageCase {
  std::vector<std::string> args;
  std::string message;
};

TEST(QvxmlProcess, UsageErrorsAreExit2AndSendNothing) {
  FakeService service({"OK\n"});
  const UsageCase cases[] = {
      {{}, "no command given"},
      {{"fetch"}, "unknown command 'fetch'"},
      {{"get", "GW"}, "missing arguments"},
      {{"put", "GW", "192.168.1.10", "3671", "schedules"}, "missing arguments"},
      {{"search", "extra"}, "too many arguments"},
      {{"get", "GW", "192.168.1.300"}, "address '192.168.1.300' is not a dotted IPv4 address"},
      {{"upr", "GW", "192.168.1.10", "70000"}, "port '70000' is not a number from 1 to 65535"},
      {{"get", "G:W", "192.168.1.10"}, "name must not contain ':'"},
      {{"peek", "GW", "192.168.1.10", "3671", "sched:ules"}, "category must not contain ':'"},
      {{"get", "GW", "192.168.1.10", "--xml"}, "--xml belongs to the search command"},
      {{"set", "x.xml", "-o", "y.xml"}, "-o belongs to the get, upr and peek commands"},
      {{"set", "/nonexistent/qvxml.xml"}, "cannot open '/nonexistent/qvxml.xml'"},
      {{"search", "--bogus"}, "unknown option '--bogus'"},
      {{"search", "--timeout"}, "option '--timeout' needs a value"},
      {{"search", "--timeout", "soon"}, "--timeout 'soon' is not a number of seconds"},
      {{"search", "--server", "127.0.0.1:0"}, "--server '127.0.0.1:0' is not HOST:PORT"},
  };
  for (const UsageCase& c : cases) {
    ProcessResult r = qvxml(service.port(), c.args);
    EXPECT_EQ(r.exitCode, 2) << c.message;
    EXPECT_EQ(r.out, "") << c.message;
    EXPECT_NE(r.err.find("qvxml: " + c.message), std::string::npos) << r.err;
  }
  service.stop();
  EXPECT_EQ(service.connections(), 0);
}

TEST(QvxmlProcess, HelpForEveryCommand) {
  for (const char* command : {"search", "get", "set", "put", "peek", "dlr", "upr"}) {
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{command, "--help"}, {"help", command}, {"-h", command}}) {
      ProcessResult r = qvtest::runProcess([&] {
        std::vector<std::string> argv = {qvtest::binaryPath("qvxml")};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
      }());
      EXPECT_EQ(r.exitCode, 0) << command;
      EXPECT_EQ(r.out.rfind(std::string("Usage: qvxml ") + command, 0), 0u) << r.out;
      EXPECT_EQ(r.err, "");
    }
  }
  ProcessResult r = qvtest::runProcess({qvtest::binaryPath("qvxml"), "--help"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("--server HOST:PORT"), std::string::npos);
  EXPECT_NE(r.out.find("Exit status"), std::string::npos);
}

}  // namespace
