/// A decoded array of FT_UINT8 or FT_UINT16 elements (the value of FT_ARRAY).
#pragma once

#include <cstdint>
#include <vector>

namespace tovik {

class CVTArray {
 public:
  CVTArray() = default;
  virtual ~CVTArray() = default;
  CVTArray(const CVTArray&) = default;
  CVTArray& operator=(const CVTArray&) = default;

  /// Setting the current type changes nothing; another type drops the old
  /// elements. Returns false (and holds no elements) for types other than
  /// FT_UINT8 and FT_UINT16.
  bool setElementType(std::uint16_t type);
  std::uint16_t elementType() const { return type_; }

  /// Resizes the elements (new ones 0); false when the type holds none.
  bool resize(std::uint16_t count);
  std::uint16_t size() const;

  std::vector<std::uint8_t>& bytes() { return bytes_; }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  std::vector<std::uint16_t>& words() { return words_; }
  const std::vector<std::uint16_t>& words() const { return words_; }

 private:
  std::uint16_t type_ = 0;
  std::vector<std::uint8_t> bytes_;   // FT_UINT8 elements
  std::vector<std::uint16_t> words_;  // FT_UINT16 elements
};

}  // namespace tovik
