/// A bounded write cursor that appends to a byte vector it does not own, up
/// to a capacity (by default the largest KNXnet/IP frame). Writing past the
/// capacity is ERR_SPACE and writes nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "KnxipCodes.h"

namespace knxip {

class CWriter {
 public:
  static constexpr std::size_t kMaxFrame = 0xFFFF;  // the total length field is 16 bits

  /// Appends to `out` (which must outlive the writer) while its size stays
  /// within `capacity`.
  explicit CWriter(std::vector<std::uint8_t>& out, std::size_t capacity = kMaxFrame)
      : out_(out), capacity_(capacity) {}
  CWriter(const CWriter&) = delete;
  CWriter& operator=(const CWriter&) = delete;

  /// Bytes written so far (the vector's size).
  std::size_t size() const { return out_.size(); }

  [[nodiscard]] int u8(std::uint8_t v) {
    if (!fits(1)) return ERR_SPACE;
    out_.push_back(v);
    return 0;
  }
  [[nodiscard]] int u16(std::uint16_t v) {
    if (!fits(2)) return ERR_SPACE;
    out_.push_back(static_cast<std::uint8_t>(v >> 8));
    out_.push_back(static_cast<std::uint8_t>(v));
    return 0;
  }
  [[nodiscard]] int u32(std::uint32_t v) {
    if (!fits(4)) return ERR_SPACE;
    for (int shift = 24; shift >= 0; shift -= 8) out_.push_back(static_cast<std::uint8_t>(v >> shift));
    return 0;
  }
  [[nodiscard]] int bytes(std::span<const std::uint8_t> v) {
    if (!fits(v.size())) return ERR_SPACE;
    out_.insert(out_.end(), v.begin(), v.end());
    return 0;
  }
  /// Overwrites the 16-bit value at `at` (already written); ERR_SPACE otherwise.
  [[nodiscard]] int patchU16(std::size_t at, std::uint16_t v) {
    if (at + 2 > out_.size()) return ERR_SPACE;
    out_[at] = static_cast<std::uint8_t>(v >> 8);
    out_[at + 1] = static_cast<std::uint8_t>(v);
    return 0;
  }
  /// Overwrites the byte at `at` (already written); ERR_SPACE otherwise.
  [[nodiscard]] int patchU8(std::size_t at, std::uint8_t v) {
    if (at >= out_.size()) return ERR_SPACE;
    out_[at] = v;
    return 0;
  }

 private:
  bool fits(std::size_t n) const { return out_.size() <= capacity_ && n <= capacity_ - out_.size(); }

  std::vector<std::uint8_t>& out_;
  const std::size_t capacity_;
};

}  // namespace knxip
