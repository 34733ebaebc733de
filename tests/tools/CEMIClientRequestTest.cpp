// The client's request rules without a network: request lines, the local
// document check, the success and failure rules for replies, the search table.
#include "CEMIClientRequest.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

using cemi::ClientCommand;

namespace {

struct LineCase {
  const char* name;
  ClientCommand command;
  cemi::RequestFields fields;
  std::size_t length;
  const char* expected;  // empty = refused
};

TEST(CEMIClientRequest, RequestLinesOfEveryCommand) {
  const LineCase cases[] = {
      {"search", ClientCommand::Search, {}, 0, "QVXML:search\n"},
      {"get", ClientCommand::Get, {"GW-1", "192.168.1.10", "3671", ""}, 0, "QVXML:get:GW-1:192.168.1.10:3671\n"},
      {"get without port", ClientCommand::Get, {"GW 1", "10.0.0.5", "", ""}, 0, "QVXML:get:GW 1:10.0.0.5\n"},
      {"upr", ClientCommand::Upr, {"gw", "10.0.0.5", "3671", ""}, 0, "QVXML:upr:gw:10.0.0.5:3671\n"},
      {"set", ClientCommand::Set, {}, 1234, "QVXML:set:1234\n"},
      {"dlr", ClientCommand::Dlr, {}, 0, "QVXML:dlr:0\n"},
      {"put", ClientCommand::Put, {"gw", "10.0.0.5", "3671", "schedules"}, 77,
       "QVXML:put:gw:10.0.0.5:3671:schedules:77\n"},
      {"peek", ClientCommand::Peek, {"gw", "10.0.0.5", "3671", "schedules"}, 0,
       "QVXML:peek:gw:10.0.0.5:3671:schedules\n"},
      // Fields that would shift or lose tokens when the service splits the line.
      {"colon in name", ClientCommand::Get, {"a:b", "10.0.0.5", "", ""}, 0, ""},
      {"empty name", ClientCommand::Get, {"", "10.0.0.5", "", ""}, 0, ""},
      {"line feed in name", ClientCommand::Get, {"a\nQVXML:set:1", "10.0.0.5", "", ""}, 0, ""},
      {"spaces around name", ClientCommand::Get, {" gw", "10.0.0.5", "", ""}, 0, ""},
      {"host name as address", ClientCommand::Get, {"gw", "gateway.local", "", ""}, 0, ""},
      {"short address", ClientCommand::Get, {"gw", "10.0.5", "", ""}, 0, ""},
      {"port 0", ClientCommand::Upr, {"gw", "10.0.0.5", "0", ""}, 0, ""},
      {"port 65536", ClientCommand::Upr, {"gw", "10.0.0.5", "65536", ""}, 0, ""},
      {"port with sign", ClientCommand::Upr, {"gw", "10.0.0.5", "+80", ""}, 0, ""},
      {"peek without category", ClientCommand::Peek, {"gw", "10.0.0.5", "3671", ""}, 0, ""},
      {"too long", ClientCommand::Get, {std::string(1000, 'n'), "10.0.0.5", "3671", ""}, 0, ""},
  };
  for (const LineCase& c : cases) {
    std::string error;
    std::string line = cemi::buildRequestLine(c.command, c.fields, c.length, &error);
    EXPECT_EQ(line, c.expected) << c.name;
    EXPECT_EQ(error.empty(), std::string(c.expected).size() > 0) << c.name << ": " << error;
  }
}

TEST(CEMIClientRequest, LongestLineTheServiceReads) {
  // "QVXML:get:" + name + ":1.2.3.4" is 18 characters plus the name.
  std::string error;
  std::string fits = cemi::buildRequestLine(ClientCommand::Get, {std::string(1005, 'n'), "1.2.3.4", "", ""}, 0, &error);
  EXPECT_EQ(fits.size(), 1024u) << error;
  EXPECT_TRUE(cemi::buildRequestLine(ClientCommand::Get, {std::string(1006, 'n'), "1.2.3.4", "", ""}, 0, &error).empty());
}

struct CheckCase {
  const char* name;
  std::string document;
  bool wellFormed;
  int line, column;
};

TEST(CEMIClientRequest, DocumentCheckGivesLineAndColumnOfTheFirstError) {
  const CheckCase cases[] = {
      {"good", "<?xml version=\"1.0\"?>\n<gateway ip=\"1.2.3.4\">\n<objects/>\n</gateway>\n", true, 0, 0},
      {"latin-1 label", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<g><object label=\"K\xFC" "che\"/></g>\n", true, 0, 0},
      {"mismatched end tag", "<gateway>\n  <objects>\n  </object>\n</gateway>\n", false, 3, 12},
      {"unquoted attribute", "<gateway>\n<object id=3/>\n</gateway>", false, 2, 12},
      {"bare ampersand", "<g>\n<o label=\"A & B\"/>\n</g>", false, 2, 14},
      {"empty", "", false, 1, 1},
      {"two roots", "<a/>\n<b/>\n", false, 2, 1},
      {"truncated", "<gateway>\n<objects>\n", false, 3, 1},
      {"utf-8 expected", "<g label=\"K\xFC" "che\"/>", false, 1, 12},
      // Undeclared prefixes: the service's parser does not process namespaces.
      {"undeclared prefix", "<g><x:y/></g>", true, 0, 0},
  };
  for (const CheckCase& c : cases) {
    cemi::DocumentCheck check = cemi::checkDocument(c.document);
    EXPECT_EQ(check.wellFormed, c.wellFormed) << c.name << ": " << check.message;
    if (!c.wellFormed) {
      EXPECT_EQ(check.line, c.line) << c.name << ": " << check.message;
      EXPECT_EQ(check.column, c.column) << c.name << ": " << check.message;
      EXPECT_FALSE(check.message.empty()) << c.name;
    }
  }
}

TEST(CEMIClientRequest, DocumentCheckLoadsNoExternalEntityOrDtd) {
  // Both files are not well formed: if the check read them, it would fail.
  char dir[] = "/tmp/qvxml-dtd-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  std::string bad = std::string(dir) + "/bad.xml";
  std::ofstream(bad) << "<<< not xml";
  std::string entity = "<?xml version=\"1.0\"?>\n<!DOCTYPE g [<!ENTITY x SYSTEM \"" + bad + "\">]>\n<g>&x;</g>\n";
  std::string dtd = "<?xml version=\"1.0\"?>\n<!DOCTYPE g SYSTEM \"" + bad + "\">\n<g/>\n";
  EXPECT_TRUE(cemi::checkDocument(entity).wellFormed) << cemi::checkDocument(entity).message;
  EXPECT_TRUE(cemi::checkDocument(dtd).wellFormed) << cemi::checkDocument(dtd).message;
  std::remove(bad.c_str());
  ::rmdir(dir);
}

struct VerdictCase {
  const char* name;
  ClientCommand command;
  std::string reply;
  bool ok;
};

const std::string kReport =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<gateway name=\"gw\" ip=\"10.0.0.5\" port=\"3671\" >\n"
    "<firmware>1.2.4</firmware>\n</gateway>\n";

TEST(CEMIClientRequest, RepliesAreJudgedByTheirLines) {
  const VerdictCase cases[] = {
      {"empty reply", ClientCommand::Get, "", false},
      {"upload fails", ClientCommand::Get, "ERROR: cannot connect device.\nERROR: UPLOAD FAILS\n", false},
      {"report", ClientCommand::Get, kReport, true},
      {"report with CRLF", ClientCommand::Upr, "<?xml version=\"1.0\"?>\r\n<gateway>\r\n</gateway>\r\n", true},
      {"cut report", ClientCommand::Get, kReport.substr(0, kReport.size() - 12), false},
      {"not a report", ClientCommand::Peek, "hello\n", false},
      {"search report", ClientCommand::Search,
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<gateways>\n</gateways>\n", true},
      {"search cut", ClientCommand::Search, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<gateways>\n", false},
      {"category report", ClientCommand::Put, kReport, true},
      {"put refused", ClientCommand::Put, "ERROR: PROPERTY DOWNLOAD FAILS\n", false},
      {"not well formed", ClientCommand::Put, "QVXML not well formed...\nERROR: PROPERTY DOWNLOAD FAILS\n", false},
      {"fatal", ClientCommand::Set, "FATAL ERROR: Couldn't process QVXML\n", false},
      {"download ok", ClientCommand::Set, "OK - Download time: 2026-12-16 05:00:01\n", true},
      {"download ok without line end", ClientCommand::Set, "OK - Download time: 2026-12-16 05:00:01", true},
      {"controller line, then failure", ClientCommand::Set,
       "Device configuration does not match object types. Aborting...\nERROR: DOWNLOAD FAILS\n", false},
      {"limit line, then failure", ClientCommand::Set,
       "ERROR: Scenes constraint violation. Download abort.\nERROR: DOWNLOAD FAILS\n", false},
      {"set with another command's success", ClientCommand::Set, "OK - Route table download successful\n", false},
      {"route table written", ClientCommand::Dlr, "OK - Route table download successful\n", true},
      {"route table fails", ClientCommand::Dlr, "ERROR: WRITING ROUTE TABLE FAILS\n", false},
  };
  for (const VerdictCase& c : cases) {
    cemi::ReplyVerdict verdict = cemi::judgeReply(c.command, c.reply);
    EXPECT_EQ(verdict.ok, c.ok) << c.name << ": " << verdict.reason;
    EXPECT_EQ(verdict.reason.empty(), c.ok) << c.name;
  }
}

TEST(CEMIClientRequest, SearchReportBecomesATable) {
  const std::string report =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<gateways>\n"
      "<gateway name=\"K\xFC" "che\" ip=\"192.168.1.10\" port=\"3671\" serial=\"0001020A0BFF\"  />\n"
      "<gateway name=\"Hall & Garage\" ip=\"192.168.1.11\" port=\"50000\" serial=\"00FA00000001\"  />\n"
      "</gateways>\n";
  std::vector<cemi::GatewayRow> rows;
  ASSERT_TRUE(cemi::readSearchReport(report, &rows));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].name, "K\xC3\xBC" "che");  // converted to UTF-8
  EXPECT_EQ(rows[1].name, "Hall & Garage");    // an unescaped ampersand is recovered
  EXPECT_EQ(cemi::formatGatewayTable(rows),
            "NAME           IP            PORT   SERIAL\n"
            "K\xC3\xBC" "che          192.168.1.10  3671   0001020A0BFF\n"
            "Hall & Garage  192.168.1.11  50000  00FA00000001\n");
  EXPECT_EQ(cemi::formatGatewayTable({}), "No gateway found.\n");
  // References stay references; a line feed in a name cannot break the table.
  ASSERT_TRUE(cemi::readSearchReport(
      "<?xml version=\"1.0\"?>\n<gateways>\n<gateway name=\"R&amp;D&#x20;&#65;&\nB\" ip=\"1.2.3.4\" />\n</gateways>\n", &rows));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, "R&D A& B");
  EXPECT_FALSE(cemi::readSearchReport("ERROR\n", &rows));
  EXPECT_FALSE(cemi::readSearchReport(kReport, &rows));
}

}  // namespace
