// qvweb as a process against the real service and zentsim, all on loopback
// ports chosen at run time: search, read, a write confirmed by its read-back,
// a gateway that does not answer, and a clean stop on SIGTERM.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <regex>
#include <stdexcept>
#include <thread>

#include "CWebDocument.h"
#include "TestProcess.h"
#include "WebTestUtil.h"

using cemi::Json;
using Clock = std::chrono::steady_clock;

namespace {

/// Waits (bounded) until `pattern` appears in the file; its first group.
std::string waitForLine(const std::string& path, const std::string& pattern) {
  const std::regex re(pattern);
  for (auto deadline = Clock::now() + std::chrono::seconds(15); Clock::now() < deadline;) {
    std::smatch m;
    const std::string text = qvtest::readFile(path);
    if (std::regex_search(text, m, re)) return m.size() > 1 ? m[1].str() : m[0].str();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return {};
}

bool accepts(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  if (fd >= 0) ::close(fd);
  return ok;
}

/// A program started in the background, stopped when its holder goes.
std::unique_ptr<qvtest::ChildProcess> launch(const std::vector<std::string>& argv, const std::string& logPath) {
  auto child = std::make_unique<qvtest::ChildProcess>();
  if (!child->start(argv, logPath)) throw std::runtime_error("cannot start " + argv[0]);
  return child;
}

class QvwebProcess : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<qvtest::TempDir>();
    const std::string d = dir_->path();
    {
      std::ofstream ini(d + "/zentsim.ini");
      ini << "[gateway]\nname = Office\nip = 192.168.1.10\ncontent = sample\n"
             "[gateway]\nname = Silent\nip = 192.168.1.11\nfault-open = never\n";
    }
    sim_ = launch(
        std::vector<std::string>{qvtest::binaryPath("zentsim"), "--listen", "127.0.0.1:0", "--config", d + "/zentsim.ini",
                                 "--search-time", "0.5"},
        d + "/zentsim.log");
    const std::string simPort = waitForLine(d + "/zentsim.log", R"(listening on 127\.0\.0\.1:([0-9]+))");
    ASSERT_FALSE(simPort.empty()) << qvtest::readFile(d + "/zentsim.log");
    servicePort_ = qvtest::unusedPort();
    service_ = launch(
        std::vector<std::string>{qvtest::binaryPath("qveibnetipd"), "cemiip=127.0.0.1:" + std::to_string(servicePort_),
                                 "czentip=127.0.0.1:" + simPort, "log=2"},
        d + "/service.log");
    bool up = false;
    for (auto deadline = Clock::now() + std::chrono::seconds(15); !up && Clock::now() < deadline;) {
      up = accepts(servicePort_);
      if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(up);
    web_ = launch(
        std::vector<std::string>{qvtest::binaryPath("qvweb"), "--listen", "127.0.0.1:0", "--service",
                                 "127.0.0.1:" + std::to_string(servicePort_), "--data", d + "/data"},
        d + "/qvweb.log");
    const std::string webPort = waitForLine(d + "/qvweb.log", R"(serving http://127\.0\.0\.1:([0-9]+)/)");
    ASSERT_FALSE(webPort.empty()) << qvtest::readFile(d + "/qvweb.log");
    webPort_ = static_cast<std::uint16_t>(std::stoi(webPort));
  }

  static void TearDownTestSuite() {
    web_.reset();
    service_.reset();
    sim_.reset();
    dir_.reset();
  }

  static httplib::Result post(const std::string& path, const Json& body) {
    httplib::Client client("127.0.0.1", webPort_);
    client.set_read_timeout(120, 0);
    return client.Post(path.c_str(), {{"Origin", "http://127.0.0.1:" + std::to_string(webPort_)}}, body.dump(),
                       "application/json");
  }

  static Json json(const httplib::Result& r) { return r ? Json::parse(r->body, nullptr, false) : Json(); }

  static std::unique_ptr<qvtest::TempDir> dir_;
  static std::unique_ptr<qvtest::ChildProcess> sim_, service_, web_;
  static std::uint16_t servicePort_, webPort_;
};

std::unique_ptr<qvtest::TempDir> QvwebProcess::dir_;
std::unique_ptr<qvtest::ChildProcess> QvwebProcess::sim_;
std::unique_ptr<qvtest::ChildProcess> QvwebProcess::service_;
std::unique_ptr<qvtest::ChildProcess> QvwebProcess::web_;
std::uint16_t QvwebProcess::servicePort_ = 0;
std::uint16_t QvwebProcess::webPort_ = 0;

}  // namespace

TEST_F(QvwebProcess, SearchFindsBothSimulatedGateways) {
  auto r = post("/api/search", {{"site", "default"}});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  const Json found = json(r)["gateways"];
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0]["name"], "Office");
  EXPECT_EQ(found[1]["ip"], "192.168.1.11");
  EXPECT_GE(json(r)["elapsedMs"].get<int>(), 0);
}

TEST_F(QvwebProcess, AnEditIsWrittenAndTheReadBackConfirmsIt) {
  const Json office = {{"site", "default"}, {"name", "Office"}, {"ip", "192.168.1.10"}, {"port", "3671"}};
  Json request = office;
  request["what"] = "config";
  auto read = post("/api/read", request);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->status, 200) << read->body;
  Json model = json(read)["document"];
  EXPECT_EQ(json(read)["version"]["kind"], "read");
  model["sections"]["objects"][0]["label"] = "Hall <b>&</b>";
  model["sections"]["schedules"][1]["time"] = "23:05";
  model["sections"]["scenes"].push_back({{"scene", "2"}, {"enabled", "1"}, {"target", "object:1"}, {"value", "1"}});
  model["sections"]["calendar"][1]["date"] = "2027-12-31";
  // The gateway gives back every astro day and the calendar's years, so the
  // read-back compares them exactly.
  ASSERT_EQ(model["sections"]["astro"].size(), 366u);
  model["sections"]["astro"][199]["sunrise"] = "05:01";
  auto write = post("/api/write", {{"site", "default"}, {"what", "config"}, {"document", model}});
  ASSERT_TRUE(write);
  ASSERT_EQ(write->status, 200) << write->body;
  const Json out = json(write);
  EXPECT_EQ(out["verified"], true) << out.dump(1);
  EXPECT_EQ(out["changes"], Json::array());
  EXPECT_EQ(out["readBack"]["sections"]["objects"][0]["label"], "Hall <b>&</b>");
  EXPECT_EQ(out["readBack"]["sections"]["scenes"].size(), 5u);
  EXPECT_EQ(out["readBack"]["sections"]["calendar"][1]["date"], "2027-12-31");
  EXPECT_EQ(out["readBack"]["sections"]["astro"][199]["sunrise"], "05:01");
  ASSERT_EQ(out["versions"].size(), 2u);
  EXPECT_EQ(out["versions"][0]["kind"], "written");
  EXPECT_EQ(out["versions"][1]["kind"], "read");

  // The schedules alone and the route table go the same way.
  request["what"] = "schedules";
  Json schedules = json(post("/api/read", request))["document"];
  schedules["sections"]["schedules"][0]["dow"] = "0000011";
  const Json putOut = json(post("/api/write", {{"site", "default"}, {"what", "schedules"}, {"document", schedules}}));
  EXPECT_EQ(putOut["verified"], true) << putOut.dump(1);
  request["what"] = "route";
  Json route = json(post("/api/read", request))["document"];
  route["sections"]["route"].push_back({{"kind", "range"}, {"begin", "6/0/0"}, {"end", "6/0/9"}});
  const Json dlrOut = json(post("/api/write", {{"site", "default"}, {"what", "route"}, {"document", route}}));
  EXPECT_EQ(dlrOut["verified"], true) << dlrOut.dump(1);
}

TEST_F(QvwebProcess, AGatewayThatDoesNotAnswerGivesThePlainFailureAndKeepsTheEdit) {
  Json model = qvwebtest::sampleModel();
  model["gateway"] = {{"name", "Silent"}, {"ip", "192.168.1.11"}, {"port", "3671"}};
  model["sections"]["objects"][0]["label"] = "Never written";
  auto write = post("/api/write", {{"site", "default"}, {"what", "config"}, {"document", model}});
  ASSERT_TRUE(write);
  EXPECT_EQ(write->status, 502);
  const Json out = json(write);
  EXPECT_EQ(out["error"], "The gateway did not answer within 20 s; the configuration was not written.");
  ASSERT_EQ(out["versions"].size(), 1u);
  EXPECT_EQ(out["versions"][0]["kind"], "not written");
  EXPECT_EQ(out["versions"][0]["note"], out["error"]);
}

TEST_F(QvwebProcess, StopsCleanlyOnSigterm) {
  const std::string d = dir_->path() + "/second";
  const auto web = launch({qvtest::binaryPath("qvweb"), "--listen", "127.0.0.1:0", "--data", d}, d + ".log");
  ASSERT_FALSE(waitForLine(d + ".log", "serving").empty());
  ASSERT_EQ(::kill(web->pid(), SIGTERM), 0);
  EXPECT_FALSE(waitForLine(d + ".log", "qvweb: stopped").empty());
}

TEST(QvwebUnit, InstallScriptWritesAndRemovesTheUnit) {
  qvtest::TempDir dir;
  const std::string script = std::string(QV_SOURCE_DIR) + "/web/install-qvweb.sh";
  const std::string exe = qvtest::binaryPath("qvweb");
  ::setenv("QV_SYSTEMD_DIR", dir.path().c_str(), 1);
  qvtest::ProcessResult installed = qvtest::runProcess({"/bin/sh", script, exe, "--listen", "0.0.0.0:8080", "--allow",
                                                        "192.168.1.0/24, 100% \"odd\""});
  EXPECT_EQ(installed.exitCode, 0) << installed.err;
  const std::string unit = qvtest::readFile(dir.path() + "/qvweb.service");
  EXPECT_NE(unit.find("ExecStart=\"" + exe + "\" \"--listen\" \"0.0.0.0:8080\" \"--allow\" "
                      "\"192.168.1.0/24, 100%% \\\"odd\\\"\"\n"),
            std::string::npos)
      << unit;
  EXPECT_NE(unit.find("StateDirectory=qvweb"), std::string::npos);
  EXPECT_FALSE(qvtest::readFile(dir.path() + "/multi-user.target.wants/qvweb.service").empty());
  EXPECT_NE(qvtest::runProcess({"/bin/sh", script, "relative/qvweb"}).exitCode, 0);
  EXPECT_EQ(qvtest::runProcess({"/bin/sh", script, "--uninstall"}).exitCode, 0);
  EXPECT_TRUE(qvtest::readFile(dir.path() + "/qvweb.service").empty());
  EXPECT_NE(qvtest::runProcess({"/bin/sh", script, "--uninstall"}).exitCode, 0) << "nothing left to remove";
  ::unsetenv("QV_SYSTEMD_DIR");
}
