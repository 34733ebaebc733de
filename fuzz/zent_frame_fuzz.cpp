// Fuzz entry for the Zent protocol as the client library reads it from the
// server: the first input byte picks where the rest goes.
//   0: one frame body for one of the frame readers (the next byte picks the
//      reader); a body that reads is written back, and that frame must read
//      again and write back to the same bytes.
//   1: a run of frames (service, length, body) offered to a client's adapters
//      with a device item and a search open, some of them while a request
//      waits for its answer; at the end every send buffer must be free again.
//      A body that starts with FF FF FF 01 (or 02) names the device (or the
//      search) by its item id.
// Nothing may crash, hang or read out of bounds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "CDeviceManagement.h"
#include "CDiscovery.h"
#include "CNBStc.h"
#include "CNBuffer.h"
#include "CZentClient.h"
#include "DeviceManagementFrames.h"
#include "DiscoveryFrames.h"
#include "FuzzSelector.h"
#include "ZentFrame.h"

namespace {

using namespace tovik;
using fuzz::Input;

/// A cursor over a copy of `bytes` (at most a frame's 65535 bytes).
struct Body {
  explicit Body(Input bytes) {
    const auto n = static_cast<std::uint16_t>(bytes.size() > 0xFFFF ? 0xFFFF : bytes.size());
    if (!buffer.setLength(n)) std::abort();
    for (std::uint16_t i = 0; i < n; ++i) buffer.data()[i] = bytes[i];
    cursor.attach(&buffer);
  }
  CNBuffer buffer;
  CNBStc cursor;
};

/// What `write` made of a frame: the whole frame, header first; empty when
/// the writer refused the record.
template <typename Write>
std::vector<std::uint8_t> written(Write&& write) {
  CNBuffer buffer;
  CNBStc out(&buffer);
  if (write(out) != 0) return {};
  std::vector<std::uint8_t> bytes(buffer.length());
  std::copy_n(buffer.data(), bytes.size(), bytes.begin());
  return bytes;
}

/// Reads `body` as a `Frame`; when it reads, writes it back, reads that
/// frame's body again and aborts unless it writes back to the same bytes and
/// its header announces its body's length.
template <typename Frame, typename Read, typename Write>
void roundTrip(Input body, Read&& read, Write&& write) {
  Body in(body);
  Frame frame{};
  if (read(in.cursor, frame) != 0) return;
  const std::vector<std::uint8_t> once = written([&](CStc& out) { return write(out, frame); });
  if (once.empty()) return;
  if (once.size() < FRAME_HEADER_SIZE) std::abort();
  const FrameHeader header = parseFrameHeader(once.data());
  if (header.length != once.size() - FRAME_HEADER_SIZE) std::abort();
  Body again(Input(once).subspan(FRAME_HEADER_SIZE));
  Frame back{};
  if (read(again.cursor, back) != 0) std::abort();
  if (written([&](CStc& out) { return write(out, back); }) != once) std::abort();
}

void readers(Input input) {
  if (input.empty()) return;
  const Input body = input.subspan(1);
  switch (input[0] % 10) {
    case 0: {
      Body in(body);
      DmOpenReq frame;
      (void)readDmOpenReq(in.cursor, frame);
      return;
    }
    case 1:
      return roundTrip<DmOpenRes>(body, readOpenRes,
                                  [](CStc& out, const DmOpenRes& f) { return writeOpenRes(out, DM_OPEN_RES, f); });
    case 2:
      return roundTrip<std::uint32_t>(body, readChannelFrame, [](CStc& out, std::uint32_t channel) {
        return writeChannelFrame(out, DM_STATUS_CONNECTED, channel);
      });
    case 3: return roundTrip<DmConfigInd>(body, readDmConfigInd, writeDmConfigInd);
    case 4: return roundTrip<DmConfigReq>(body, readDmConfigReq, writeDmConfigReq);
    case 5:
      return roundTrip<DmConfigAck>(body, readDmConfigAck,
                                    [](CStc& out, const DmConfigAck& f) { return writeDmConfigAck(out, f); });
    case 6: return roundTrip<DiscOpenReq>(body, readDiscOpenReq, writeDiscOpenReq);
    case 7: return roundTrip<DiscDeviceFound>(body, readDiscDeviceFound, writeDiscDeviceFound);
    case 8: return roundTrip<DiscInfoReq>(body, readDiscInfoReq, writeDiscInfoReq);
    default: {
      roundTrip<DiscInfoRes>(body, readDiscInfoRes, writeDiscInfoRes);
      Body in(body);
      DiscInfoRes frame;
      if (readDiscInfoRes(in.cursor, frame) == 0) (void)discoveryItemFromValues(frame.values);
      return;
    }
  }
}

/// Offers one frame body to the adapters in order, as the connection does.
void deliver(CZentClient& client, std::uint16_t service, Input bytes) {
  for (const auto& adapter : client.adapters()) {
    Body in(bytes);
    if (adapter->handleFrame(service, in.cursor)) return;
  }
}

std::vector<std::uint8_t> u32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v)};
}

std::vector<std::uint8_t> openResponse(std::uint32_t item) {
  std::vector<std::uint8_t> body = u32(item);
  for (std::uint8_t b : u32(0)) body.push_back(b);  // result: accepted
  for (std::uint8_t b : u32(1)) body.push_back(b);  // channel 1
  body.push_back(3);                                // status
  return body;
}

void adapters(Input input) {
  CZentClient client("127.0.0.1", 3011);
  CDeviceManagement device{CHPAIUDP("10.0.0.1", 3671)};
  CDiscovery search;
  client.addItem(&device);
  client.addItem(&search);
  deliver(client, DM_OPEN_RES, openResponse(device.id()));
  deliver(client, DISC_OPEN_RES, openResponse(search.id()));
  // The codes of both blocks, and the information answer.
  std::vector<std::uint16_t> codes;
  for (std::uint16_t c = 0xA000; c <= 0xA02F; ++c) codes.push_back(c);
  codes.push_back(DISC_INFO_REQ);
  codes.push_back(DISC_INFO_RES);
  auto& pool = client.buffers();
  // Frames: a code byte (its top bit: a request of one of the items waits
  // for its answer first), a length byte and that many body bytes.
  std::size_t at = 0;
  while (at + 2 <= input.size()) {
    const std::uint8_t code = input[at];
    const std::size_t length = std::min<std::size_t>(input[at + 1], input.size() - at - 2);
    if ((code & 0x80) != 0 && pool.freeCount() > 1) {
      const std::uint32_t owner = (code & 0x40) != 0 ? device.id() : search.id();
      CNBuffer* waiting = pool.tryAcquire(owner);
      if (waiting != nullptr && pool.expectReply(waiting, owner, 0)) pool.sendDone(waiting);
    }
    // Item ids come from a process-wide counter: FF FF FF 01 and FF FF FF 02
    // at the start of a body stand for the device's and the search's, so that
    // an input means the same on every run.
    std::vector<std::uint8_t> body(input.begin() + static_cast<std::ptrdiff_t>(at + 2),
                                   input.begin() + static_cast<std::ptrdiff_t>(at + 2 + length));
    if (body.size() >= 4 && body[0] == 0xFF && body[1] == 0xFF && body[2] == 0xFF && (body[3] == 1 || body[3] == 2)) {
      const std::vector<std::uint8_t> id = u32(body[3] == 1 ? device.id() : search.id());
      std::copy(id.begin(), id.end(), body.begin());
    }
    deliver(client, codes[code % codes.size()], body);
    if (pool.freeCount() > pool.count()) std::abort();
    at += 2 + length;
  }
  client.removeItem(&device);
  client.removeItem(&search);
  // Removing the items gives back every buffer that waited for them.
  if (pool.freeCount() != pool.count()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::bySelector(data, size, readers, adapters);
}
