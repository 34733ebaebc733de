// The gateway machine on a real UDP socket (127.0.0.1:3671) against the
// discovery client of knxultimate, inside a private network namespace: its
// searches find the gateway with its name, address, serial number, MAC and
// service families (device management included), its extended searches that
// ask for security go unanswered, and its description request (which names
// a port it does not listen on) is answered at its source. Skips when node
// or the pinned package (scripts/install-deps.sh) is missing.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "KnxipTestUtil.h"
#include "PeerTestUtil.h"

using namespace knxip;
using knxiptest::CFakeDevice;
using knxiptest::CUdpSocket;

namespace {

const std::filesystem::path kPeerDir = std::filesystem::path(QV_SOURCE_DIR) / "tests/knxip/knxultimate";

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!line.empty()) out.push_back(line);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

void discoveredByKnxultimate() {
  CUdpSocket socket(KNXIP_PORT);
  ASSERT_EQ(socket.local().port, KNXIP_PORT);
  GatewayIdentity id;
  id.name = "SimGateway";
  id.knxAddress = 0x1101;
  id.serial = {0x00, 0xC5, 0x10, 0x00, 0x00, 0x01};
  id.mac = {0x02, 0x51, 0x56, 0x00, 0x00, 0x01};
  CFakeDevice device;
  GatewayOptions options;
  options.self = socket.local();
  CGatewayEndpoint gateway(id, device, options);

  // The gateway's own thread serves the socket until the client is done;
  // nothing else touches the gateway meanwhile.
  std::atomic<bool> stop{false};
  // SEARCH_REQUESTs whose discovery HPAI the client listens on (read after
  // the join): knxultimate may send its first before its socket has a port,
  // naming port 3671, so that answer comes back to the gateway itself.
  std::size_t searchRequests = 0;
  std::thread serve([&] {
    while (!stop) {
      auto got = socket.receive(Millis(50));
      if (!got) continue;
      Header header;
      CReader body(std::span<const std::uint8_t>{});
      SearchRequest search;
      if (openFrame(got->second, header, body) == 0 && header.service == SVC_SEARCH_REQ &&
          readSearchRequest(body, search) == 0 && search.discovery.endpoint != socket.local())
        ++searchRequests;
      GatewayOutput out;
      gateway.receive(got->first, got->second, knxiptest::clockNow(), out);
      for (const Datagram& d : out.send) socket.send(d);
    }
  });
  int status = 0;
  const std::string output =
      knxiptest::runCommand("timeout 30 node '" + (kPeerDir / "discover.js").string() + "' 127.0.0.1 3671 1500 2>&1",
                            &status);
  stop = true;
  serve.join();
  ASSERT_EQ(status, 0) << output;

  const std::string identity =
      "\"name\":\"SimGateway\",\"address\":\"1.1.1\",\"serial\":\"00c510000001\",\"mac\":\"025156000001\","
      "\"medium\":2,\"families\":[2,3]}";
  const std::vector<std::string> got = lines(output);
  std::size_t searches = 0, descriptions = 0;
  for (const std::string& line : got) {
    if (line == "{\"kind\":\"search\",\"host\":\"127.0.0.1:3671\"," + identity) {
      ++searches;
    } else if (line == "{\"kind\":\"description\",\"host\":\"127.0.0.1:3671\"," + identity) {
      ++descriptions;
    } else {
      ADD_FAILURE() << "unexpected line: " << line;
    }
  }
  EXPECT_GE(searches, 1u) << output;
  EXPECT_EQ(searches, searchRequests) << "every SEARCH_REQUEST answered and understood";
  EXPECT_EQ(descriptions, 1u) << output;
  EXPECT_GE(gateway.counters().silentSearches, searches) << "every search with a mandatory security parameter";
  EXPECT_EQ(gateway.counters().malformed, 0u);
}

TEST(KnxipKnxultimate, DiscoversTheGatewayMachine) {
  if (knxiptest::insideNamespace()) return discoveredByKnxultimate();
  if (!knxiptest::haveTool("node")) GTEST_SKIP() << "node is not installed";
  if (!std::filesystem::exists(kPeerDir / "node_modules/knxultimate"))
    GTEST_SKIP() << "knxultimate is not installed (scripts/install-deps.sh installs it)";
  const int status = knxiptest::rerunInNamespace("KnxipKnxultimate.DiscoversTheGatewayMachine");
  if (status == 125) GTEST_SKIP() << "no private network namespace here";
  EXPECT_EQ(status, 0) << "the run inside the namespace failed (its output is above)";
}

}  // namespace
