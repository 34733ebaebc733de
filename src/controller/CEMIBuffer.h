/// The transfer buffer: a byte queue of fixed capacity that stages a table's
/// device records before a property write and hands them out in whole
/// elements. Owns its storage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace cemi {

class CEMIBuffer {
 public:
  /// Room for `elements` elements of `elementSize` bytes; read and write
  /// counts start at 1.
  CEMIBuffer(std::size_t elements, std::size_t elementSize);

  /// Each ignores 0.
  void setElementSize(std::size_t size);
  void setReadCount(std::size_t count);
  void setWriteCount(std::size_t count);

  /// Makes room for at least `bytes` bytes (contents are lost; use before reset).
  void reserve(std::size_t bytes);

  /// Both positions to the start, storage zeroed.
  void reset();
  /// Read position to the start.
  void rewind() { readPos_ = 0; }
  bool isEmpty() const { return readPos_ == writePos_; }

  /// Appends writeCount * elementSize bytes from `source`. Returns false (and
  /// appends nothing) when they do not fit.
  bool writeElements(const std::uint8_t* source);

  /// Copies the next readCount elements (or the whole elements that are left
  /// if fewer are) to `out` and returns the number of elements copied. `out`
  /// must hold readCount * elementSize bytes.
  std::size_t readElements(std::uint8_t* out);

  std::size_t capacity() const { return storage_.size(); }
  std::size_t elementSize() const { return elementSize_; }
  std::size_t readCount() const { return readCount_; }
  std::size_t writeCount() const { return writeCount_; }
  /// Bytes staged and not yet read.
  std::size_t pending() const { return writePos_ - readPos_; }

 private:
  std::vector<std::uint8_t> storage_;
  std::size_t readPos_ = 0;
  std::size_t writePos_ = 0;
  std::size_t elementSize_;
  std::size_t readCount_ = 1;
  std::size_t writeCount_ = 1;
};

}  // namespace cemi
