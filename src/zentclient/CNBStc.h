/// The cursor over one CNBuffer (not owned). Invariant:
/// start <= position <= limit <= the buffer's length.
#pragma once

#include "CNBuffer.h"
#include "CStc.h"

namespace tovik {

class CNBStc final : public CStc {
 public:
  explicit CNBStc(CNBuffer* buffer = nullptr) { attach(buffer); }
  CNBStc(const CNBStc&) = delete;
  CNBStc& operator=(const CNBStc&) = delete;

  /// Position and start 0, limit the buffer's length (0 for null).
  void attach(CNBuffer* buffer);
  /// Returns the buffer and forgets it (the cursor becomes empty).
  CNBuffer* detach();
  CNBuffer* buffer() const { return buffer_; }

  /// Narrows the readable range to [position, position + n); ERR_SPACE if
  /// fewer than n bytes remain. Used to bound a frame's body.
  [[nodiscard]] int limitTo(std::uint16_t n);
  std::uint16_t start() const { return start_; }
  std::uint16_t limit() const { return limit_; }

  [[nodiscard]] int write(const void* src, std::uint16_t n) override;
  [[nodiscard]] int read(void* dst, std::uint16_t n) override;
  [[nodiscard]] int writeBefore(const void* src, std::uint16_t n) override;
  [[nodiscard]] int readBefore(void* dst, std::uint16_t n) override;
  [[nodiscard]] int reservedSkip(std::uint16_t n) override;
  [[nodiscard]] int reservedSkipBefore(std::uint16_t n) override;
  std::uint16_t position() const override { return position_; }
  [[nodiscard]] int setPosition(std::uint16_t p) override;
  void clear() override;
  [[nodiscard]] int reservedMark() override;
  [[nodiscard]] int reservedReset() override;
  [[nodiscard]] int reservedFlip() override;
  [[nodiscard]] int reservedRewind() override;
  [[nodiscard]] int reservedCompact() override;
  [[nodiscard]] int allocate(std::uint16_t n) override;
  [[nodiscard]] int allocateIfEmpty(std::uint16_t n) override;
  [[nodiscard]] int allocateAtEnd(std::uint16_t n) override;
  std::uint16_t remaining() const override { return static_cast<std::uint16_t>(limit_ - position_); }
  [[nodiscard]] int takeRest(CStc& source) override;

 private:
  CNBuffer* buffer_ = nullptr;
  std::uint16_t position_ = 0;
  std::uint16_t start_ = 0;
  std::uint16_t limit_ = 0;
};

}  // namespace tovik
