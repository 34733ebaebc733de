// Fuzz entry for the KNXnet/IP decoder: the first input byte picks where the
// rest goes, as a datagram: the frame readers (with a check that every frame
// that reads writes back to the same record), a gateway endpoint with an
// open connection, or a connected client. Nothing may crash, hang or read
// out of bounds; a frame that reads must round-trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "CClientConnection.h"
#include "CGatewayEndpoint.h"
#include "FuzzSelector.h"
#include "KnxipFrames.h"
#include "KnxipText.h"

namespace {

using namespace knxip;

// Aborts unless the record written back reads to the same record.
template <typename Frame, typename Read, typename Write>
void roundTrip(CReader& body, std::uint16_t service, Read&& read, Write&& write) {
  Frame frame{};
  if (read(body, frame) != 0) return;
  Bytes again;
  CWriter out(again);
  if (write(out, frame) != 0) return;  // records a writer refuses (a too long name, ...)
  Header header;
  CReader body2(std::span<const std::uint8_t>{});
  Frame back{};
  if (openFrame(again, header, body2) != 0 || header.service != service || read(body2, back) != 0 ||
      !(back == frame))
    std::abort();
}

void frames(std::span<const std::uint8_t> datagram) {
  (void)describeFrame(datagram);
  Header header;
  CReader body(std::span<const std::uint8_t>{});
  if (openFrame(datagram, header, body) != 0) return;
  const std::uint16_t s = header.service;
  switch (s) {
    case SVC_SEARCH_REQ: return roundTrip<SearchRequest>(body, s, readSearchRequest, writeSearchRequest);
    case SVC_SEARCH_REQ_EXT: return roundTrip<SearchRequestExt>(body, s, readSearchRequestExt, writeSearchRequestExt);
    case SVC_SEARCH_RES:
    case SVC_SEARCH_RES_EXT:
      return roundTrip<SearchResponse>(body, s, readSearchResponse,
                                       [s](CWriter& w, const SearchResponse& f) { return writeSearchResponse(w, f, s); });
    case SVC_DESCRIPTION_REQ:
      return roundTrip<DescriptionRequest>(body, s, readDescriptionRequest, writeDescriptionRequest);
    case SVC_DESCRIPTION_RES:
      return roundTrip<DescriptionResponse>(body, s, readDescriptionResponse, writeDescriptionResponse);
    case SVC_CONNECT_REQ: return roundTrip<ConnectRequest>(body, s, readConnectRequest, writeConnectRequest);
    case SVC_CONNECT_RES: return roundTrip<ConnectResponse>(body, s, readConnectResponse, writeConnectResponse);
    case SVC_CONNSTATE_REQ:
    case SVC_DISCONNECT_REQ:
      return roundTrip<ChannelRequest>(body, s, readChannelRequest,
                                       [s](CWriter& w, const ChannelRequest& f) { return writeChannelRequest(w, s, f); });
    case SVC_CONNSTATE_RES:
    case SVC_DISCONNECT_RES:
      return roundTrip<ChannelResponse>(
          body, s, readChannelResponse, [s](CWriter& w, const ChannelResponse& f) { return writeChannelResponse(w, s, f); });
    case SVC_DEVCFG_REQ: return roundTrip<ConfigRequest>(body, s, readConfigRequest, writeConfigRequest);
    case SVC_DEVCFG_ACK: return roundTrip<ConfigAck>(body, s, readConfigAck, writeConfigAck);
    default: return;
  }
}

class CEchoDevice : public CGatewayDevice {
 public:
  std::vector<Bytes> onConfigRequest(std::uint8_t, std::span<const std::uint8_t> cemi) override {
    return {Bytes(cemi.begin(), cemi.end())};
  }
};

constexpr Endpoint kClient{0x7F000001, 40000};
constexpr Endpoint kGateway{0x7F000002, 3671};

void gateway(std::span<const std::uint8_t> datagram) {
  CEchoDevice device;
  GatewayIdentity id;
  id.name = "fuzz";
  CGatewayEndpoint endpoint(id, device, GatewayOptions{kGateway});
  GatewayOutput out;
  // An open connection (channel 1) so that channel frames get further.
  const Bytes connect = {0x06, 0x10, 0x02, 0x05, 0x00, 0x18, 0x08, 0x01, 0x7F, 0x00, 0x00, 0x01, 0x9C,
                         0x40, 0x08, 0x01, 0x7F, 0x00, 0x00, 0x01, 0x9C, 0x40, 0x02, 0x03};
  endpoint.receive(kClient, connect, Millis(0), out);
  endpoint.receive(kClient, datagram, Millis(1), out);
  endpoint.tick(Millis(200000), out);
}

void client(std::span<const std::uint8_t> datagram) {
  ClientOptions options;
  options.local = kClient;
  CClientConnection connection(kGateway, options);
  ClientOutput out;
  connection.connect(Millis(0), out);
  const Bytes response = {0x06, 0x10, 0x02, 0x06, 0x00, 0x12, 0x01, 0x00, 0x08,
                          0x01, 0x7F, 0x00, 0x00, 0x02, 0x0E, 0x57, 0x02, 0x03};
  connection.receive(kGateway, response, Millis(1), out);
  const Bytes read = {0xFC, 0x00, 0x0B, 0x01, 0x34, 0x10, 0x01};
  (void)connection.send(read, Millis(1), out);
  connection.receive(kGateway, datagram, Millis(2), out);
  connection.tick(Millis(200000), out);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::bySelector(data, size, frames, gateway, client);
}
