/// The cursor interface through which frames are written and read. Every
/// operation is bounded: it never moves past the cursor's limit (or before
/// its start) and reports ERR_SPACE instead.
#pragma once

#include <cstdint>

namespace tovik {

class CStc {
 public:
  virtual ~CStc() = default;

  /// Copies n bytes at the position and advances; ERR_SPACE if fewer than n remain.
  [[nodiscard]] virtual int write(const void* src, std::uint16_t n) = 0;
  /// Copies n bytes from the position and advances; ERR_SPACE if fewer than n remain.
  [[nodiscard]] virtual int read(void* dst, std::uint16_t n) = 0;
  /// Writes the n bytes that end at the position and moves back to their first byte.
  [[nodiscard]] virtual int writeBefore(const void* src, std::uint16_t n) = 0;
  /// Reads the n bytes that end at the position and moves back to their first byte.
  [[nodiscard]] virtual int readBefore(void* dst, std::uint16_t n) = 0;
  /// Not used by this library; ERR_NOT_SUPPORTED.
  [[nodiscard]] virtual int reservedSkip(std::uint16_t n) = 0;
  [[nodiscard]] virtual int reservedSkipBefore(std::uint16_t n) = 0;

  virtual std::uint16_t position() const = 0;
  /// ERR_RANGE unless start <= p <= limit.
  [[nodiscard]] virtual int setPosition(std::uint16_t p) = 0;
  /// Position, start and limit become 0.
  virtual void clear() = 0;

  /// Not used by this library; ERR_NOT_SUPPORTED.
  [[nodiscard]] virtual int reservedMark() = 0;
  [[nodiscard]] virtual int reservedReset() = 0;
  [[nodiscard]] virtual int reservedFlip() = 0;
  [[nodiscard]] virtual int reservedRewind() = 0;
  [[nodiscard]] virtual int reservedCompact() = 0;

  /// Makes the buffer n bytes long and the cursor cover all of it from 0.
  [[nodiscard]] virtual int allocate(std::uint16_t n) = 0;
  /// As allocate, but ERR_NOT_SUPPORTED unless the cursor is empty (limit == start).
  [[nodiscard]] virtual int allocateIfEmpty(std::uint16_t n) = 0;
  /// On an empty cursor: makes the buffer n bytes long and leaves the position
  /// at its end, for writing back to front with writeBefore.
  [[nodiscard]] virtual int allocateAtEnd(std::uint16_t n) = 0;
  /// Bytes between position and limit.
  virtual std::uint16_t remaining() const = 0;
  /// Copies the rest of `source` into this (empty) cursor's buffer at this
  /// cursor's position, which does not move; the source ends at its limit.
  [[nodiscard]] virtual int takeRest(CStc& source) = 0;
};

}  // namespace tovik
