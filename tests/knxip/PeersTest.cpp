// The library's frames checked by independent tools: every service, both
// directions, from a client and a gateway talking in memory, written as a
// pcap of raw IPv4/UDP packets and dissected by tshark, which must find no
// error, warning or malformed frame and must read the same services,
// channels, counters and status codes. Also the private network namespace
// that multicast and knxd tests run in. Skips when a tool is missing.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "KnxipTestUtil.h"
#include "PeerTestUtil.h"
#include "TestFiles.h"

using namespace knxip;
using knxiptest::bytesOf;
using knxiptest::CFakeDevice;
using knxiptest::CNetwork;
using knxiptest::loopback;
using knxiptest::readReq;
using knxiptest::writeReq;
using knxiptest::haveTool;


namespace {

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

void putU16(std::vector<std::uint8_t>& out, unsigned v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
void putU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  putU16(out, v >> 16);
  putU16(out, v & 0xFFFF);
}
void putU32le(std::ostream& out, std::uint32_t v) {
  const char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 24)};
  out.write(b, 4);
}

// Writes the records as a pcap of raw IPv4/UDP packets (LINKTYPE_RAW).
void writePcap(const std::filesystem::path& path, const std::vector<CNetwork::Record>& records) {
  std::ofstream out(path, std::ios::binary);
  putU32le(out, 0xA1B2C3D4);
  const char version[4] = {2, 0, 4, 0};
  out.write(version, 4);
  putU32le(out, 0);       // time zone
  putU32le(out, 0);       // accuracy
  putU32le(out, 65535);   // snap length
  putU32le(out, 101);     // LINKTYPE_RAW
  for (const auto& r : records) {
    std::vector<std::uint8_t> packet;
    const unsigned total = 20 + 8 + static_cast<unsigned>(r.bytes.size());
    packet = {0x45, 0x00};
    putU16(packet, total);
    putU16(packet, 0);       // id
    putU16(packet, 0x4000);  // don't fragment
    packet.push_back(64);    // ttl
    packet.push_back(17);    // UDP
    putU16(packet, 0);       // checksum, below
    putU32(packet, r.from.address);
    putU32(packet, r.to.address);
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < 20; i += 2) sum += packet[i] << 8 | packet[i + 1];
    while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
    packet[10] = static_cast<std::uint8_t>(~sum >> 8);
    packet[11] = static_cast<std::uint8_t>(~sum);
    putU16(packet, r.from.port);
    putU16(packet, r.to.port);
    putU16(packet, 8 + static_cast<unsigned>(r.bytes.size()));
    putU16(packet, 0);  // no UDP checksum
    packet.insert(packet.end(), r.bytes.begin(), r.bytes.end());
    const auto ms = static_cast<std::uint32_t>(r.at.count());
    putU32le(out, ms / 1000);
    putU32le(out, (ms % 1000) * 1000);
    putU32le(out, static_cast<std::uint32_t>(packet.size()));
    putU32le(out, static_cast<std::uint32_t>(packet.size()));
    out.write(reinterpret_cast<const char*>(packet.data()), static_cast<std::streamsize>(packet.size()));
  }
}

// Puts a datagram on the network from `from` to `to` (a peer that has no
// state machine here, such as a searching client).
template <typename Write>
void inject(CNetwork& net, const Endpoint& from, const Endpoint& to, Write&& write) {
  GatewayOutput out;
  out.send.push_back(Datagram{to, bytesOf(write)});
  net.post(from, out);
}

// A conversation that uses every service in both directions.
std::vector<CNetwork::Record> conversation() {
  const Endpoint gatewayAt = loopback(2, 3671);
  const Endpoint clientAt = loopback(1, 40000);
  const Endpoint searcher = loopback(1, 40005);
  CFakeDevice device;
  GatewayIdentity id;
  id.name = "SimGateway";
  id.knxAddress = 0x1101;
  id.serial = {0x00, 0xC5, 0x10, 0x00, 0x00, 0x01};
  id.mac = {0x02, 0x51, 0x56, 0x00, 0x00, 0x01};
  id.projectId = 0x0123;
  GatewayOptions g;
  g.self = gatewayAt;
  CGatewayEndpoint gateway(id, device, g);
  ClientOptions c;
  c.local = clientAt;
  CClientConnection client(gatewayAt, c);
  CNetwork net;
  net.addGateway(gateway);
  net.addClient(clientAt, client);

  const Hpai searcherHpai{HP_IPV4_UDP, searcher};
  inject(net, searcher, gatewayAt, [&](CWriter& w) { return writeSearchRequest(w, SearchRequest{searcherHpai}); });
  inject(net, searcher, Endpoint{KNXIP_MULTICAST, KNXIP_PORT},
         [&](CWriter& w) { return writeSearchRequest(w, SearchRequest{Hpai{}}); });
  inject(net, searcher, gatewayAt, [&](CWriter& w) {
    return writeSearchRequestExt(w, SearchRequestExt{searcherHpai, {Srp{true, SRP_SERVICE, {SF_DEVICE_MGMT, 1}},
                                                                    Srp{false, SRP_DIBS, {DIB_IP_CUR_CONFIG, 0}}}});
  });
  inject(net, searcher, gatewayAt,
         [&](CWriter& w) { return writeDescriptionRequest(w, DescriptionRequest{searcherHpai}); });
  inject(net, searcher, gatewayAt, [&](CWriter& w) {
    return writeConnectRequest(w, ConnectRequest{searcherHpai, searcherHpai, ConnectionInfo{CT_TUNNEL, {0x02, 0x00}}});
  });
  inject(net, searcher, gatewayAt, [&](CWriter& w) {
    return writeChannelRequest(w, SVC_CONNSTATE_REQ, ChannelRequest{0x42, searcherHpai});
  });

  ClientOutput out;
  client.connect(net.now, out);
  net.post(clientAt, out);
  gateway.setFaults([] {
    GatewayFaults f;
    f.repeatAnswer = 2;  // one repeated answer, ACKed again by the client
    f.loseAck = 3;       // one lost ACK, the client's request repeated
    return f;
  }());
  const Bytes frames[] = {readReq(52), writeReq(60, 0x11), Bytes{0xFC, 0x00, 0x00, 0x01, 0x0B, 0x10, 0x00},
                          readReq(60), Bytes{0xF1}};
  for (const Bytes& cemi : frames) {
    client.send(cemi, net.now, out);
    net.post(clientAt, out);
    net.runFor(Millis(100));
  }
  net.runFor(TO_DEVCFG_ACK + TO_HEARTBEAT);  // the lost ACK's repeat, one heartbeat
  client.close(net.now, out);
  net.post(clientAt, out);

  // A second connection that the gateway ends.
  const Endpoint secondAt = loopback(1, 40001);
  c.local = secondAt;
  CClientConnection second(gatewayAt, c);
  net.addClient(secondAt, second);
  gateway.setFaults([] {
    GatewayFaults f;
    f.disconnectAfter = 1;
    return f;
  }());
  second.connect(net.now, out);
  net.post(secondAt, out);
  second.send(readReq(52), net.now, out);
  net.post(secondAt, out);
  return net.log;
}

TEST(KnxipPeers, TsharkDissectsEveryFrameCleanly) {
  if (!haveTool("tshark")) GTEST_SKIP() << "tshark is not installed (scripts/install-deps.sh installs it)";
  const std::vector<CNetwork::Record> records = conversation();
  std::set<std::uint16_t> services;
  for (const auto& r : records) services.insert(knxiptest::serviceOf(r.bytes));
  EXPECT_EQ(services.size(), 14u) << "every service of the library";

  const qvtest::TempDir dir("knxip-tshark");
  const std::filesystem::path pcap = dir.file("knxip.pcap");
  writePcap(pcap, records);

  int status = 0;
  const std::string problems =
      knxiptest::runCommand("tshark -r " + pcap.string() +
              " -Y 'knxip.error || knxip.warning || _ws.malformed' -T fields -e frame.number -e _ws.expert.message "
              "2>/dev/null",
          &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(problems, "");

  const std::string table = knxiptest::runCommand("tshark -r " + pcap.string() +
                                    " -T fields -E separator=';' -e knxip.service -e knxip.channel -e knxip.seqctr "
                                    "-e knxip.status -e cemi.mc 2>/dev/null",
                                &status);
  EXPECT_EQ(status, 0);
  const std::vector<std::string> rows = lines(table);
  ASSERT_EQ(rows.size(), records.size());

  // Each frame as tshark reads it, against the library's own reading.
  std::vector<int> clientCounters;
  for (std::size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(std::to_string(i + 1) + ": " + describeFrame(records[i].bytes));
    const std::uint16_t service = knxiptest::serviceOf(records[i].bytes);
    char expected[128];
    std::snprintf(expected, sizeof expected, "0x%04x", service);
    std::string want = expected;
    Header header;
    CReader body(std::span<const std::uint8_t>{});
    ASSERT_EQ(openFrame(records[i].bytes, header, body), 0);
    if (service == SVC_DEVCFG_REQ) {
      ConfigRequest f;
      ASSERT_EQ(readConfigRequest(body, f), 0);
      std::snprintf(expected, sizeof expected, ";0x%02x;%u;;0x%02x", f.channel, f.sequence, f.cemi[0]);
      if (records[i].to.port == 3671) clientCounters.push_back(f.sequence);
    } else if (service == SVC_DEVCFG_ACK) {
      ConfigAck f;
      ASSERT_EQ(readConfigAck(body, f), 0);
      std::snprintf(expected, sizeof expected, ";0x%02x;%u;0x%02x;", f.channel, f.sequence, f.status);
    } else if (service == SVC_CONNSTATE_RES || service == SVC_DISCONNECT_RES) {
      ChannelResponse f;
      ASSERT_EQ(readChannelResponse(body, f), 0);
      std::snprintf(expected, sizeof expected, ";0x%02x;;0x%02x;", f.channel, f.status);
    } else if (service == SVC_CONNSTATE_REQ || service == SVC_DISCONNECT_REQ) {
      ChannelRequest f;
      ASSERT_EQ(readChannelRequest(body, f), 0);
      std::snprintf(expected, sizeof expected, ";0x%02x;;;", f.channel);
    } else if (service == SVC_CONNECT_RES) {
      ConnectResponse f;
      ASSERT_EQ(readConnectResponse(body, f), 0);
      std::snprintf(expected, sizeof expected, ";0x%02x;;0x%02x;", f.channel, f.status);
    } else {
      std::snprintf(expected, sizeof expected, ";;;;");
    }
    want += expected;
    EXPECT_EQ(rows[i], want);
  }
  // The client's counters as tshark saw them: 0, 1, 2 (sent twice: its ACK was lost), 3, 4; then the second connection's 0.
  EXPECT_EQ(clientCounters, (std::vector<int>{0, 1, 2, 2, 3, 4, 0}));
}

TEST(KnxipPeers, NamespaceHasOnlyLoopbackWithMulticast) {
  if (!haveTool("unshare") || !haveTool("ip")) GTEST_SKIP() << "unshare or ip is not installed";
  const std::string script = std::string(QV_SOURCE_DIR) + "/scripts/netns-run.sh";
  int status = 0;
  const std::string output =
      knxiptest::runCommand(script + " sh -c 'ip -o link show; ip route show table all; cat /proc/net/igmp >/dev/null' 2>&1", &status);
  if (status == 125) GTEST_SKIP() << "no network namespace here: " << output;
  ASSERT_EQ(status, 0) << output;
  const std::vector<std::string> out = lines(output);
  std::size_t links = 0;
  for (const auto& l : out) {
    if (l.find(": <") != std::string::npos) {
      ++links;
      EXPECT_NE(l.find(": lo: <"), std::string::npos) << l;
      EXPECT_NE(l.find("MULTICAST"), std::string::npos) << l;
      EXPECT_NE(l.find(",UP"), std::string::npos) << l;
    }
  }
  EXPECT_EQ(links, 1u) << output;
  EXPECT_NE(output.find("224.0.0.0/4 dev lo"), std::string::npos) << output;
  EXPECT_NE(output.find("src 127.0.0.1"), std::string::npos) << output;

  // The command's own exit status comes back.
  knxiptest::runCommand(script + " sh -c 'exit 7'", &status);
  EXPECT_EQ(status, 7);
}

}  // namespace
