// The service as a process: started from a temporary directory with its INI
// file, on free loopback ports, and stopped with SIGTERM.
#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <cstring>
#include <memory>
#include <set>

#include "ServiceProcess.h"

namespace {

using namespace qvtest;

class Service : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = unusedPort();
    zentPort_ = unusedPort();  // nobody listens there
    writeIni("");
  }

  // Every test ends with an orderly stop, and the service's console must not
  // show a sanitizer report (sanitized builds) or a crash.
  void TearDown() override {
    if (service_.started()) {
      service_.signal(SIGTERM);
      const int status = service_.waitExit(milliseconds(75000));
      EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    const std::string console = service_.console();
    EXPECT_EQ(console.find("Sanitizer"), std::string::npos) << console;
    EXPECT_EQ(console.find("runtime error"), std::string::npos) << console;
  }

  void writeIni(const std::string& extra) {
    dir_.write("Orvel.ini", "; test service\n[CONFIG]\nOrvelWebIP = 127.0.0.1\nOrvelWebPort = " +
                                std::to_string(port_) + "\nOrvelServerIP = 127.0.0.1\nOrvelServerPort = " +
                                std::to_string(zentPort_) + "\n" + extra);
  }

  void startAndWait(const std::vector<std::string>& arguments = {"log=8"},
                    const std::vector<std::string>& environment = {}) {
    ASSERT_TRUE(service_.start(arguments, environment));
    ASSERT_TRUE(service_.waitForLog("Startup on ")) << service_.log() << service_.console();
  }

  /// A client connected to the service (retried while it starts listening).
  std::unique_ptr<Client> connect() { return Client::connectWithin(port_, milliseconds(5000)); }

  /// Sends `data`, ends the sending side and returns the whole reply;
  /// `closed` tells whether the service closed the connection.
  std::string exchange(const std::string& data, bool* closed = nullptr, milliseconds limit = milliseconds(30000)) {
    auto client = connect();
    EXPECT_TRUE(client->connected());
    client->send(data);
    client->endSending();
    return client->readAll(limit, closed);
  }

  /// Stops the service with SIGTERM; returns how long it took (-1 ms: it did not end).
  milliseconds stop(int* status = nullptr) {
    const auto begin = Clock::now();
    service_.signal(SIGTERM);
    const int result = service_.waitExit(milliseconds(15000));
    if (status != nullptr) *status = result;
    if (result == -1) return milliseconds(-1);
    return std::chrono::duration_cast<milliseconds>(Clock::now() - begin);
  }

  std::size_t count(const std::string& text) const {
    const std::string log = service_.log();
    std::size_t n = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }

  TempDir dir_;
  ServiceProcess service_{dir_};
  std::uint16_t port_ = 0;
  std::uint16_t zentPort_ = 0;
};

TEST_F(Service, StartsLogsReportsToSystemdAndStopsOnSigterm) {
  // A datagram socket standing in for systemd's notification socket.
  const std::string notifyPath = dir_.file("notify");
  const int notify = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", notifyPath.c_str());
  ASSERT_EQ(::bind(notify, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  auto receive = [&] {
    pollfd waiting{notify, POLLIN, 0};
    if (::poll(&waiting, 1, 10000) <= 0) return std::string("(nothing)");
    char buffer[256];
    const ssize_t n = ::recv(notify, buffer, sizeof buffer, 0);
    return std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
  };

  startAndWait({"log=8"}, {"NOTIFY_SOCKET=" + notifyPath});
  EXPECT_EQ(receive(), "READY=1");
  const std::string log = service_.log();
  EXPECT_NE(log.find("Logging facility started " + dir_.file("cemi.log")), std::string::npos) << log;
  EXPECT_NE(log.find("Trying to read IniFile " + dir_.file("Orvel.ini")), std::string::npos) << log;
  EXPECT_NE(log.find("IniFile loaded " + dir_.file("Orvel.ini")), std::string::npos) << log;
  EXPECT_NE(log.find("Startup on 127.0.0.1:" + std::to_string(port_)), std::string::npos) << log;
  EXPECT_NE(service_.console().find("Startup on 127.0.0.1:"), std::string::npos);  // echo at level 8
  ASSERT_TRUE(connect()->connected());

  int status = 0;
  const milliseconds took = stop(&status);
  ASSERT_GE(took.count(), 0) << "the service did not stop";
  EXPECT_LT(took.count(), 5000);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(receive(), "STOPPING=1");
  EXPECT_NE(service_.log().find("Service stopped."), std::string::npos);
  EXPECT_FALSE(connect()->connected());
  ::close(notify);
}

TEST_F(Service, LinesThatAreNoRequestGetNoReply) {
  startAndWait();
  const char* lines[] = {
      "qvxml:search\n",        // the keyword is case-sensitive
      ":QVXML:search\n",       // a leading separator gives an empty first token
      "QVXML\n",               // no command
      "QVXML:Search\n",        // commands are case-sensitive too
      "QVXML:bogus:1:2\n",     // unknown command
      "QVXML:get:gateway\n",   // get without address
      "QVXML:get::10.0.0.5\n", // a run of colons is one separator: the address becomes the name
      "QVXML:upr\n",           // upr without name and address
      "QVXML:peek:gw\n",       // peek without address
      "QVXML:put\n",           // put without name
      "\n",
      "",                      // the client sends nothing and ends
  };
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    bool closed = false;
    EXPECT_EQ(exchange(line, &closed), "");
    EXPECT_TRUE(closed);
  }
  EXPECT_TRUE(service_.waitForLog("Unknown request. Closing connection."));
  EXPECT_TRUE(service_.waitForLog("Request processed."));
}

TEST_F(Service, FailureLinesAndBrokenDocuments) {
  startAndWait();
  struct Case {
    std::string request;
    std::string reply;
  };
  const std::string notWellFormed = "QVXML not well formed...\n";
  const Case cases[] = {
      {"QVXML:put:gw:10.0.0.5:3671:nokeyword:5\n<a/>\n", "ERROR: PROPERTY DOWNLOAD FAILS\n"},
      {"QVXML:put:gw:10.0.0.5:3671\n", "ERROR: PROPERTY DOWNLOAD FAILS\n"},
      {"QVXML:peek:gw:10.0.0.5:3671\n", "ERROR: PROPERTY UPLOAD FAILS\n"},
      {"QVXML:peek:gw:10.0.0.5:3671:Schedules\n", "ERROR: PROPERTY UPLOAD FAILS\n"},
      {" QVXML :: set : 40 \n<qvxml><gateway name=\"gw\"", notWellFormed + "ERROR: DOWNLOAD FAILS\n"},
      {"QVXML:set:abc\n", notWellFormed + "ERROR: DOWNLOAD FAILS\n"},
      {"QVXML:set:-5\n<qvxml/>", notWellFormed + "ERROR: DOWNLOAD FAILS\n"},
      {"QVXML:set:99999999999999999999999\n<qvxml><", notWellFormed + "ERROR: DOWNLOAD FAILS\n"},
      {"QVXML:set:4\n<qvxml/>", notWellFormed + "ERROR: DOWNLOAD FAILS\n"},
      {"QVXML:dlr:6\n<oops>", notWellFormed + "ERROR: WRITING ROUTE TABLE FAILS\n"},
      {"QVXML:put:gw:10.0.0.5:3671:schedules:9\n<schedul", notWellFormed + "ERROR: PROPERTY DOWNLOAD FAILS\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    bool closed = false;
    EXPECT_EQ(exchange(c.request, &closed), c.reply);
    EXPECT_TRUE(closed);
  }
}

TEST_F(Service, OperationsAnswerTheirFailureLineWhenTheZentServerIsUnreachable) {
  startAndWait();
  const std::pair<const char*, const char*> cases[] = {
      {"QVXML:get:gw:127.0.0.1:3671\n", "ERROR: UPLOAD FAILS\n"},
      {"QVXML:upr:gw:127.0.0.1\n", "ERROR: ROUTE TABLE UPLOAD FAILS\n"},
  };
  for (const auto& [request, reply] : cases) {
    SCOPED_TRACE(request);
    bool closed = false;
    const std::string answer = exchange(request, &closed, milliseconds(60000));
    EXPECT_TRUE(closed);
    ASSERT_GE(answer.size(), std::strlen(reply)) << answer;
    EXPECT_EQ(answer.substr(answer.size() - std::strlen(reply)), reply) << answer;
  }
  {
    auto client = connect();
    client->send("QVXML:get:gw:127.0.0.1\n");  // gone before the reply
  }
  EXPECT_EQ(exchange("QVXML:peek:gw:10.0.0.5\n"), "ERROR: PROPERTY UPLOAD FAILS\n");
}

TEST_F(Service, SurvivesBadInputAndServesOthersMeanwhile) {
  startAndWait();
  const std::string probe = "QVXML:peek:gw:10.0.0.5\n";
  const std::string probeReply = "ERROR: PROPERTY UPLOAD FAILS\n";

  // Clients that connect and send nothing do not hold up anyone else.
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < 20; ++i) {
    idle.push_back(connect());
    ASSERT_TRUE(idle.back()->connected());
  }
  bool closed = false;
  EXPECT_EQ(exchange(std::string(5000, 'Q') + "\n" + probe, &closed), "");  // too long: no reply
  EXPECT_TRUE(closed);
  EXPECT_TRUE(service_.waitForLog("Request line too long. Closing connection."));
  EXPECT_EQ(exchange(std::string(1023, ' ') + "\n" + probe), "");  // 1023 characters fit: an empty request
  EXPECT_EQ(exchange(std::string("QVXML\0:search\x01\xff\n", 16)), "");
  EXPECT_EQ(exchange(std::string("QVXML:peek:g\x01w\x7f:10.0.0.5\r\n")), probeReply);
  EXPECT_TRUE(service_.waitForLog("QVXML:peek:g w :10.0.0.5"));  // control characters never reach the log
  EXPECT_EQ(service_.log().find('\x01'), std::string::npos);
  {
    auto client = connect();
    client->send("QVXML:se");  // gone mid-line
  }
  {
    auto client = connect();
    client->send("QVXML:set:500\n<qvxml><gateway name=\"x\"");  // gone mid-document
  }
  EXPECT_EQ(exchange(probe), probeReply);
  // A stop does not wait for connections that never sent their request line.
  int status = 0;
  const milliseconds took = stop(&status);
  ASSERT_GE(took.count(), 0) << "the service did not stop";
  EXPECT_LT(took.count(), 10000);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(service_.log().find("rejecting"), std::string::npos);
  for (auto& client : idle) {
    bool ended = false;
    client->readAll(milliseconds(2000), &ended);
    EXPECT_TRUE(ended);
  }
}

TEST_F(Service, RefusesClientsOutsideTheAllowedNetworks) {
  writeIni("OrvelAllowedClients = 10.1.2.0/24, 192.168.7.7\n");
  startAndWait();
  bool closed = false;
  EXPECT_EQ(exchange("QVXML:peek:gw:10.0.0.5\n", &closed), "");
  EXPECT_TRUE(closed);
  EXPECT_TRUE(service_.waitForLog("rejecting connection from: 127.0.0.1:"));
  EXPECT_EQ(service_.log().find("accepting connection from"), std::string::npos);
  EXPECT_EQ(stop().count() >= 0, true);

  writeIni("OrvelAllowedClients = 10.1.2.0/24, 127.0.0.1\n");
  startAndWait();
  EXPECT_EQ(exchange("QVXML:peek:gw:10.0.0.5\n"), "ERROR: PROPERTY UPLOAD FAILS\n");
  EXPECT_TRUE(service_.waitForLog("accepting connection from: 127.0.0.1:"));
}

TEST_F(Service, BusyPortEndsTheServiceWithItsLogLines) {
  LoopbackListener holder(1);
  port_ = holder.port();
  writeIni("");
  ASSERT_TRUE(service_.start({"log=2"}));
  const int status = service_.waitExit(milliseconds(10000));
  ASSERT_NE(status, -1) << "the service did not end";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::string log = service_.log();
  EXPECT_NE(log.find("socket error 127.0.0.1:" + std::to_string(port_) + " = 16"), std::string::npos) << log;
  EXPECT_NE(log.find("bind failed; port busy"), std::string::npos) << log;
}

TEST_F(Service, StartParametersOverrideTheIniFile) {
  const std::uint16_t other = unusedPort();
  startAndWait({"cemiip=127.0.0.1:" + std::to_string(other), "czentip=127.0.0.1", "log=7"});
  const std::string log = service_.log();
  EXPECT_NE(log.find("Startup on 127.0.0.1:" + std::to_string(other)), std::string::npos) << log;
  EXPECT_EQ(log.find("Trying to read IniFile"), std::string::npos) << log;  // debug lines are off at 7
  EXPECT_EQ(service_.console().find("Startup on"), std::string::npos);      // no echo below 8
  ASSERT_GE(stop().count(), 0);

  // Unusable parameters are ignored: the INI file's port applies.
  ASSERT_TRUE(service_.start({"cemiip=127.0.0.1:" + std::string(60, '9'), "cemiip=127.0.0.1:70000", "log=7"}));
  EXPECT_TRUE(service_.waitForLog("Startup on 127.0.0.1:" + std::to_string(port_))) << service_.log();
  EXPECT_EQ(exchange("QVXML:peek:gw:10.0.0.5\n"), "ERROR: PROPERTY UPLOAD FAILS\n");
}

TEST_F(Service, DirectoryInPlaceOfTheIniFile) {
  std::remove(dir_.file("Orvel.ini").c_str());
  ASSERT_EQ(::mkdir(dir_.file("Orvel.ini").c_str(), 0755), 0);
  // Start parameters give the port but no address: the INI file is tried and
  // the defaults apply. Nothing connects to the host address it listens on.
  startAndWait({"cemiip=:" + std::to_string(port_), "log=8"});
  const std::string log = service_.log();
  EXPECT_NE(log.find("Trying to read IniFile"), std::string::npos) << log;
  EXPECT_EQ(log.find("IniFile loaded"), std::string::npos) << log;
  EXPECT_NE(log.find(":" + std::to_string(port_)), std::string::npos) << log;
  int status = 0;
  ASSERT_GE(stop(&status).count(), 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(Service, LongIniLineEndsTheFileButTheServiceRuns) {
  dir_.write("Orvel.ini", "[CONFIG]\nOrvelWebIP=127.0.0.1\nOrvelWebPort=" + std::to_string(port_) + "\nComment=" +
                              std::string(800, 'x') + "\nOrvelWebPort=1\n");
  startAndWait();
  EXPECT_NE(service_.log().find("Startup on 127.0.0.1:" + std::to_string(port_)), std::string::npos);
}

TEST_F(Service, StopLetsARunningRequestFinish) {
  // The Zent server takes the connection and never answers: the upload ends
  // with its failure line only after the controller's time-out.
  LoopbackListener silentZent(8);
  zentPort_ = silentZent.port();
  writeIni("");
  startAndWait();
  auto running = connect();
  ASSERT_TRUE(running->connected());
  running->send("QVXML:get:gw:127.0.0.1:3671\n");
  ASSERT_TRUE(service_.waitForLog("request: QVXML:get"));
  service_.signal(SIGTERM);
  ASSERT_TRUE(service_.waitForLog("Service stopped."));
  // The listener is closed at once ...
  EXPECT_TRUE(eventually([&] { return !Client(port_).connected(); }));
  EXPECT_TRUE(service_.running());
  // ... while the request still gets its answer, and only then the process ends.
  bool closed = false;
  const std::string answer = running->readAll(milliseconds(60000), &closed);
  EXPECT_TRUE(answer.ends_with("ERROR: UPLOAD FAILS\n")) << answer;
  EXPECT_TRUE(closed);
  const int status = service_.waitExit(milliseconds(10000));
  EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(Service, TooManyOpenFilesDoesNotEndTheAcceptLoop) {
  ASSERT_TRUE(service_.start({"log=8"}));
  ASSERT_TRUE(connect()->connected());
  ASSERT_TRUE(service_.waitForLog("Request processed."));  // that connection is closed again
  // Allow the service no further descriptor.
  const pid_t pid = service_.pid();
  // A new descriptor takes the lowest free number, which must stay below the limit.
  std::set<long> used;
  if (DIR* fds = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
    while (const dirent* entry = ::readdir(fds))
      if (entry->d_name[0] != '.') used.insert(std::atol(entry->d_name));
    ::closedir(fds);
  }
  rlim_t lowestFree = 0;
  while (used.count(static_cast<long>(lowestFree)) != 0) ++lowestFree;
  rlimit limit{};
  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, nullptr, &limit), 0);
  const rlimit tight{lowestFree, limit.rlim_max};
  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &tight, nullptr), 0);

  auto waiting = connect();
  ASSERT_TRUE(waiting->connected());
  waiting->send("QVXML:peek:gw:10.0.0.5\n");
  EXPECT_TRUE(service_.waitForLog("socket error on accept = 24")) << service_.log();
  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &limit, nullptr), 0);
  // Once descriptors are available again, the waiting client is served.
  bool closed = false;
  EXPECT_EQ(waiting->readAll(milliseconds(10000), &closed), "ERROR: PROPERTY UPLOAD FAILS\n");
  EXPECT_TRUE(closed);
  EXPECT_LE(count("socket error on accept"), 15u);  // paced, not a busy loop
  EXPECT_EQ(exchange("QVXML:peek:gw:10.0.0.5\n"), "ERROR: PROPERTY UPLOAD FAILS\n");
}

TEST_F(Service, LogFileLinkIsNotFollowed) {
  dir_.write("elsewhere.txt", "");
  ASSERT_EQ(::symlink(dir_.file("elsewhere.txt").c_str(), dir_.file("cemi.log").c_str()), 0);
  ASSERT_TRUE(service_.start({"log=8"}));
  EXPECT_EQ(exchange("QVXML:peek:gw:10.0.0.5\n"), "ERROR: PROPERTY UPLOAD FAILS\n");
  EXPECT_NE(service_.console().find("Startup on 127.0.0.1:"), std::string::npos);  // the echo still works
  EXPECT_EQ(readFile(dir_.file("elsewhere.txt")), "");
}

}  // namespace
