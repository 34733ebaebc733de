// qvxml against the real service (qveibnetipd) and the Zent server
// simulator (zentsim) with its built-in gateway, all on loopback ports
// chosen at run time. Both processes are started by the fixture and stopped
// when the suite ends.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include "FakeService.h"
#include "ProcessRunner.h"

using qvtest::ProcessResult;

namespace {

using Clock = std::chrono::steady_clock;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool acceptsConnections(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

class QvxmlEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/qvxml-e2e-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;

    // zentsim on a free port; its start-up line names the port.
    const std::string simLog = dir_ + "/zentsim.log";
    sim_ = std::make_unique<qvtest::BackgroundProcess>(
        std::vector<std::string>{qvtest::binaryPath("zentsim"), "--listen", "127.0.0.1:0", "--search-time", "0.5"},
        simLog);
    const std::regex startup("listening on 127\\.0\\.0\\.1:([0-9]+)");
    std::smatch match;
    for (auto deadline = Clock::now() + std::chrono::seconds(15); Clock::now() < deadline;) {
      std::string log = readFile(simLog);
      if (std::regex_search(log, match, startup)) {
        simPort_ = static_cast<std::uint16_t>(std::stoi(match[1]));
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_NE(simPort_, 0) << readFile(simLog);

    // The service, pointed at zentsim. Its log file lands beside the binary.
    servicePort_ = qvtest::unusedPort();
    service_ = std::make_unique<qvtest::BackgroundProcess>(
        std::vector<std::string>{qvtest::binaryPath("qveibnetipd"), "cemiip=127.0.0.1:" + std::to_string(servicePort_),
                                 "czentip=127.0.0.1:" + std::to_string(simPort_), "log=2"},
        dir_ + "/service.log");
    bool up = false;
    for (auto deadline = Clock::now() + std::chrono::seconds(15); !up && Clock::now() < deadline;) {
      up = acceptsConnections(servicePort_);
      if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(up) << readFile(dir_ + "/service.log");
  }

  static void TearDownTestSuite() {
    service_.reset();
    sim_.reset();
    for (const char* name : {"zentsim.log", "service.log", "get1.xml", "get2.xml", "upr.xml"}) {
      ::unlink((dir_ + "/" + name).c_str());
    }
    ::rmdir(dir_.c_str());
  }

  static ProcessResult qvxml(std::vector<std::string> args) {
    std::vector<std::string> argv = {qvtest::binaryPath("qvxml"), "--server",
                                     "127.0.0.1:" + std::to_string(servicePort_), "--timeout", "120"};
    argv.insert(argv.end(), args.begin(), args.end());
    return qvtest::runProcess(argv, {}, std::chrono::seconds(180));
  }

  static std::string dir_;
  static std::uint16_t simPort_;
  static std::uint16_t servicePort_;
  static std::unique_ptr<qvtest::BackgroundProcess> sim_;
  static std::unique_ptr<qvtest::BackgroundProcess> service_;
};

std::string QvxmlEndToEnd::dir_;
std::uint16_t QvxmlEndToEnd::simPort_ = 0;
std::uint16_t QvxmlEndToEnd::servicePort_ = 0;
std::unique_ptr<qvtest::BackgroundProcess> QvxmlEndToEnd::sim_;
std::unique_ptr<qvtest::BackgroundProcess> QvxmlEndToEnd::service_;

TEST_F(QvxmlEndToEnd, SearchFindsTheSimulatedGateway) {
  ProcessResult xml = qvxml({"search", "--xml"});
  EXPECT_EQ(xml.exitCode, 0) << xml.err;
  EXPECT_EQ(xml.out,
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
            "<gateways>\n"
            "<gateway name=\"sim-gateway-1\" ip=\"192.168.1.10\" port=\"3671\" serial=\"00C510000001\"  />\n"
            "</gateways>\n");
  ProcessResult table = qvxml({"search"});
  EXPECT_EQ(table.exitCode, 0) << table.err;
  EXPECT_EQ(table.out,
            "NAME           IP            PORT  SERIAL\n"
            "sim-gateway-1  192.168.1.10  3671  00C510000001\n");
}

}  // namespace
