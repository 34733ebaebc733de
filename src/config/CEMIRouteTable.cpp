/// The route (group filter) table: bitmap, document attributes and report.
#include "CEMIRouteTable.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "CEMILog.h"
#include "CEMINotation.h"
#include "CEMIText.h"

namespace cemi {

namespace {

constexpr std::uint16_t kLastAddress = 0x7FFF;
// The largest numbers of the three-level form main/middle/sub (4, 3 and 8 bits).
constexpr std::int32_t kMaxMainGroup = 15;
constexpr std::int32_t kMaxMiddleGroup = 7;
constexpr std::int32_t kMaxSubGroup = 255;

// Addresses are compared as signed 16-bit numbers: 0, 0xFFFF (unreadable) and
// everything from 0x8000 up count as "below 1", that is: not an address.
bool isListable(std::uint16_t address) { return address >= 1 && address <= kLastAddress; }

/// parseGroupAddress, telling in `outOfRange` whether the text held three
/// numbers of which one is outside its field.
std::uint16_t readGroupAddress(const char* text, bool& outOfRange) {
  outOfRange = false;
  if (text == nullptr) return CEMIRouteTable::kNoAddress;
  std::int32_t n[3] = {0, 0, 0};
  if (scanFields(text, '/', n, 3) != 3) return CEMIRouteTable::kNoAddress;
  // Taken modulo its field, a number out of range would name another group.
  if (n[0] < 0 || n[0] > kMaxMainGroup || n[1] < 0 || n[1] > kMaxMiddleGroup || n[2] < 0 || n[2] > kMaxSubGroup) {
    outOfRange = true;
    return CEMIRouteTable::kNoAddress;
  }
  return static_cast<std::uint16_t>((n[0] << 11) | (n[1] << 8) | n[2]);
}

/// The address of a route entry's text; an address out of range is logged
/// with the text and not taken (kNoAddress).
std::uint16_t entryAddress(const char* name, const char* text) {
  bool outOfRange = false;
  const std::uint16_t address = readGroupAddress(text, outOfRange);
  if (outOfRange) {
    QV_LOG(LOG_WARNING) << "Route table: " << name << " \"" << logSafe(text) << "\" is not a group address ("
                        << kMaxMainGroup << "/" << kMaxMiddleGroup << "/" << kMaxSubGroup << " at most); not taken.";
  }
  return address;
}

}  // namespace

std::uint16_t parseGroupAddress(const char* text) {
  bool outOfRange = false;
  return readGroupAddress(text, outOfRange);
}

std::string formatGroupAddress(std::uint16_t address) {
  char text[16];
  std::snprintf(text, sizeof text, "%u/%u/%u", (address >> 11) & 31u, (address >> 8) & 7u, address & 255u);
  return text;
}

CEMIRouteTable::CEMIRouteTable() = default;

CEMIRouteTable::~CEMIRouteTable() = default;

void CEMIRouteTable::getData(std::uint8_t* out) const {
  const std::size_t n = std::min(kChunkSize, kCapacity - cursor_);
  if (n > 0 && out != nullptr) std::memcpy(out, bitmap_.data() + cursor_, n);
  cursor_ += n;
}

std::size_t CEMIRouteTable::takeChunk(std::uint8_t* out) {
  const std::size_t before = cursor_;
  getData(out);
  return cursor_ - before;
}

void CEMIRouteTable::appendData(const std::uint8_t* data, std::size_t count) {
  if (data == nullptr) return;
  const std::size_t n = std::min(count, kCapacity - cursor_);
  if (n > 0) std::memcpy(bitmap_.data() + cursor_, data, n);
  cursor_ += n;
}

bool CEMIRouteTable::bit(std::uint16_t address) const {
  if (address > kLastAddress) return false;
  return (bitmap_[address / 8] >> (7 - address % 8)) & 1;
}

void CEMIRouteTable::setRange(std::uint16_t first, std::uint16_t last, bool value) {
  // REQUIRES: 1 <= first <= last <= 32767.
  std::size_t firstByte = first / 8;
  const std::size_t lastByte = last / 8;
  // Bits first % 8 .. 7 of the first byte (most significant bit = address % 8 == 0).
  const auto headMask = static_cast<std::uint8_t>(0xFFu >> (first % 8));
  // Bits 0 .. last % 8 of the last byte.
  const auto tailMask = static_cast<std::uint8_t>(0xFFu << (7 - last % 8));
  auto apply = [&](std::size_t index, std::uint8_t mask) {
    if (value) {
      bitmap_[index] = static_cast<std::uint8_t>(bitmap_[index] | mask);
    } else {
      bitmap_[index] = static_cast<std::uint8_t>(bitmap_[index] & ~mask);
    }
  };
  if (firstByte == lastByte) {
    apply(firstByte, static_cast<std::uint8_t>(headMask & tailMask));
    return;
  }
  apply(firstByte, headMask);
  ++firstByte;
  if (firstByte < lastByte) std::memset(bitmap_.data() + firstByte, value ? 0xFF : 0x00, lastByte - firstByte);
  apply(lastByte, tailMask);
}

void CEMIRouteTable::setAttribute(const char* name, const char* value, const CEMIObjectList*) {
  if (name == nullptr || value == nullptr) return;
  const bool listed = order() == 1;  // the bit value of a listed address
  if (std::strcmp(name, "order") == 0) {
    if (std::strcmp(value, "allow") == 0) {
      bitmap_.fill(0x00);
    } else if (std::strcmp(value, "deny") == 0) {
      bitmap_.fill(0xFF);
    }
  } else if (std::strcmp(name, "mca") == 0) {
    if (*value == '\0') return;
    std::int32_t n[4] = {0, 0, 0, 0};
    scanFields(value, '.', n, 4);
    for (int i = 0; i < 4; ++i) multicast_[i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(n[i]) & 0xFF);
  } else if (std::strcmp(name, "adr") == 0) {
    const std::uint16_t a = entryAddress(name, value);
    if (isListable(a)) setRange(a, a, listed);
    rangeStart_ = kNoAddress;
  } else if (std::strcmp(name, "begin") == 0) {
    rangeStart_ = entryAddress(name, value);
  } else if (std::strcmp(name, "end") == 0) {
    const std::uint16_t e = entryAddress(name, value);
    const std::uint16_t s = rangeStart_;
    if (isListable(s) && isListable(e) && e > s) setRange(s, e, listed);
    rangeStart_ = kNoAddress;
  }
}

void CEMIRouteTable::writeXml(std::ostream& out) const {
  const std::uint8_t ord = order();
  const bool listed = ord == 1;
  char mca[24];
  std::snprintf(mca, sizeof mca, "%u.%u.%u.%u", multicast_[0], multicast_[1], multicast_[2], multicast_[3]);
  // This start tag has a space before its closing '>'.
  out << "<route_table order=\"" << (listed ? "allow" : "deny") << "\" mca=\"" << mca << "\" >\n";
  auto writeRun = [&](std::uint16_t first, std::uint16_t last, bool runBit) {
    if (runBit != listed) return;
    if (first == last) {
      out << "<single adr=\"" << formatGroupAddress(first) << "\" />\n";
    } else {
      out << "<range begin=\"" << formatGroupAddress(first) << "\" end=\"" << formatGroupAddress(last) << "\" />\n";
    }
  };
  std::uint16_t runStart = 1;
  bool runBit = bit(1);
  for (std::uint32_t x = 2; x <= kLastAddress; ++x) {
    const bool b = bit(static_cast<std::uint16_t>(x));
    if (b != runBit) {
      writeRun(runStart, static_cast<std::uint16_t>(x - 1), runBit);
      runStart = static_cast<std::uint16_t>(x);
      runBit = b;
    }
  }
  writeRun(runStart, kLastAddress, runBit);
  out << "</route_table>\n";
}

}  // namespace cemi
