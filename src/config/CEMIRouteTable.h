/// The route (group filter) table of the gateway's coupler function: one bit
/// per group address saying whether telegrams to it pass, and the routing
/// multicast address. Built from a document's "route_table" section or read
/// from a device, and reported as a "route_table" element.
///
/// Bitmap layout (4096 bytes, moved to and from the device as raw bytes):
///   group address a  ->  byte a / 8, bit 7 - (a % 8)   (most significant bit first)
/// The bit of address 0 is never changed by entries; it keeps what the order
/// gave the whole bitmap (0 allow, 1 deny) and so records the order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

#include "CEMIProperty.h"

namespace cemi {

/// The three-number form "main/middle/sub" only, with main 0-15, middle 0-7
/// and sub 0-255: main << 11 | middle << 8 | sub. Any other text, and a
/// number outside its field, gives 0xFFFF.
std::uint16_t parseGroupAddress(const char* text);

/// "main/middle/sub" of a 16-bit address; the main group is bits 11-15.
std::string formatGroupAddress(std::uint16_t address);

class CEMIRouteTable : public CEMIProperty {
 public:
  static constexpr std::size_t kCapacity = 4096;  // bytes of the bitmap
  static constexpr std::size_t kChunkSize = 120;  // bytes per transfer: 15 elements of 8 bytes
  static constexpr std::uint16_t kNoAddress = 0xFFFF;

  /// An empty table: all bits 0, order allow, multicast 0.0.0.0, cursor at the start.
  CEMIRouteTable();
  ~CEMIRouteTable() override;

  /// Copies the next chunk (at most kChunkSize bytes, fewer at the end of the
  /// bitmap, none after it) from the cursor to `out` and advances the cursor.
  /// `out` must hold kChunkSize bytes.
  void getData(std::uint8_t* out) const override;
  /// As getData, returning the number of bytes copied.
  std::size_t takeChunk(std::uint8_t* out);

  /// Copies `count` bytes to the cursor and advances it; bytes beyond the end
  /// of the bitmap are not stored.
  virtual void appendData(const std::uint8_t* data, std::size_t count);

  /// Document attributes: "order" ("allow"/"deny", resets the whole bitmap),
  /// "mca" (a.b.c.d), "adr" (one address), "begin" and "end" (a range). An
  /// address with a number outside its field is logged and not taken.
  void setAttribute(const char* name, const char* value, const CEMIObjectList* objects) override;

  /// The "route_table" report element with its "single" and "range" entries.
  void writeXml(std::ostream& out) const override;

  /// 1 allow (listed addresses pass), 0 deny (listed addresses are blocked);
  /// read from the bit of address 0, so a table read from a device knows it too.
  std::uint8_t order() const { return (bitmap_[0] & 0x80) ? 0 : 1; }
  /// The routing multicast address, bytes in the order written (a.b.c.d).
  const std::array<std::uint8_t, 4>& multicast() const { return multicast_; }
  void setMulticast(const std::array<std::uint8_t, 4>& address) { multicast_ = address; }
  const std::array<std::uint8_t, kCapacity>& bitmap() const { return bitmap_; }
  /// The bit of a group address 0..32767 (false above).
  bool bit(std::uint16_t address) const;
  /// Bytes from the start of the bitmap to the cursor.
  std::size_t cursor() const { return cursor_; }

 private:
  void setRange(std::uint16_t first, std::uint16_t last, bool value);

  std::array<std::uint8_t, kCapacity> bitmap_{};
  mutable std::size_t cursor_ = 0;  // getData is const in the item interface but moves the cursor
  std::array<std::uint8_t, 4> multicast_{};
  std::uint16_t rangeStart_ = kNoAddress;
};

}  // namespace cemi
