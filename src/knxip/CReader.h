/// A bounded read cursor over bytes it does not own. Reads never move past
/// the limit: running out is ERR_SPACE and leaves the position where it was.
/// Invariant: position <= limit <= the span's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "KnxipCodes.h"

namespace knxip {

class CReader {
 public:
  /// Covers all of `bytes`; the bytes must outlive the reader.
  explicit CReader(std::span<const std::uint8_t> bytes) : bytes_(bytes), limit_(bytes.size()) {}

  std::size_t position() const { return position_; }
  std::size_t limit() const { return limit_; }
  std::size_t remaining() const { return limit_ - position_; }

  /// Starts at `p` (ERR_SPACE unless p <= limit).
  [[nodiscard]] int setPosition(std::size_t p) {
    if (p > limit_) return ERR_SPACE;
    position_ = p;
    return 0;
  }
  /// A reader over the next n bytes (which this one skips); ERR_SPACE if
  /// fewer remain. Used to bound one structure.
  [[nodiscard]] int sub(std::size_t n, CReader& part) {
    if (n > remaining()) return ERR_SPACE;
    part = CReader(bytes_.subspan(position_, n));
    position_ += n;
    return 0;
  }

  [[nodiscard]] int u8(std::uint8_t& v) {
    if (remaining() < 1) return ERR_SPACE;
    v = bytes_[position_++];
    return 0;
  }
  [[nodiscard]] int u16(std::uint16_t& v) {
    if (remaining() < 2) return ERR_SPACE;
    v = static_cast<std::uint16_t>(bytes_[position_] << 8 | bytes_[position_ + 1]);
    position_ += 2;
    return 0;
  }
  [[nodiscard]] int u32(std::uint32_t& v) {
    if (remaining() < 4) return ERR_SPACE;
    v = static_cast<std::uint32_t>(bytes_[position_]) << 24 | static_cast<std::uint32_t>(bytes_[position_ + 1]) << 16 |
        static_cast<std::uint32_t>(bytes_[position_ + 2]) << 8 | bytes_[position_ + 3];
    position_ += 4;
    return 0;
  }
  /// Copies exactly `out.size()` bytes.
  [[nodiscard]] int bytes(std::span<std::uint8_t> out) {
    if (remaining() < out.size()) return ERR_SPACE;
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = bytes_[position_ + i];
    position_ += out.size();
    return 0;
  }
  /// The next n bytes without copying (valid as long as the underlying bytes).
  [[nodiscard]] int view(std::size_t n, std::span<const std::uint8_t>& out) {
    if (remaining() < n) return ERR_SPACE;
    out = bytes_.subspan(position_, n);
    position_ += n;
    return 0;
  }
  [[nodiscard]] int skip(std::size_t n) {
    if (remaining() < n) return ERR_SPACE;
    position_ += n;
    return 0;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
  std::size_t limit_ = 0;
};

}  // namespace knxip
