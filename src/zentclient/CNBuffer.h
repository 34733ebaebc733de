/// A growable byte buffer for one frame. It grows at once to the largest
/// length requested and shrinks, every tenth non-growing request, to the
/// average of the last ten requests when that lies strictly between the
/// current length and the capacity. Owns its storage.
#pragma once

#include <cstdint>

namespace tovik {

class CNBuffer {
 public:
  static constexpr std::uint32_t FLAG_IN_USE = 2;          // taken from the pool
  static constexpr std::uint32_t FLAG_REPLY_EXPECTED = 16;  // a sent request waits for its answer
  static constexpr std::uint32_t FLAG_SENDING = 0x100;      // its sender still reads it
  static constexpr std::uint32_t FLAG_FREE_AFTER_SEND = 0x200;  // released while being sent

  CNBuffer() = default;
  virtual ~CNBuffer();
  CNBuffer(const CNBuffer&) = delete;
  CNBuffer& operator=(const CNBuffer&) = delete;

  /// Makes `n` bytes valid (see the class comment for the storage policy).
  /// False when the storage cannot grow; the buffer is then unchanged.
  [[nodiscard]] bool setLength(std::uint16_t n);

  std::uint16_t length() const { return length_; }
  std::uint16_t capacity() const { return capacity_; }
  std::uint8_t* data() { return data_; }
  const std::uint8_t* data() const { return data_; }

  /// Records the owner and the context of a sent request and marks the
  /// buffer as waiting for the reply. Returns true.
  bool expectReply(std::uint32_t owner, std::uintptr_t context);
  std::uint32_t ownerId() const { return ownerId_; }
  std::uintptr_t replyContext() const { return context_; }
  std::uint32_t flags() const { return flags_; }

 private:
  friend class CNBufferPool;  // marks owner and flags under the pool's lock

  std::uint16_t length_ = 0;
  std::uint8_t* data_ = nullptr;
  std::uint16_t capacity_ = 0;
  std::uint32_t sizeSum_ = 0;
  std::uint8_t requestCount_ = 0;
  std::uint32_t ownerId_ = 0;
  std::uint32_t flags_ = 0;
  std::uintptr_t context_ = 0;
};

}  // namespace tovik
