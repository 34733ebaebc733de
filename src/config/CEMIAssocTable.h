/// The association table read from a device: 2-byte entries kept in device
/// order, byte 0 an index into the group address table and byte 1 an object
/// number; an entry with 254 in either byte is empty. Owns its buffer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "CEMIProperty.h"

namespace cemi {

class CEMIAssocTable : public CEMIProperty {
 public:
  static constexpr std::uint8_t kEmpty = 254;  // marks an unused entry

  /// A table for `capacity` entries (the table length read from the device).
  explicit CEMIAssocTable(std::size_t capacity);
  ~CEMIAssocTable() override;

  /// The table has no device record, document form or report: these do nothing.
  void getData(std::uint8_t* out) const override;
  void setAttribute(const char* name, const char* value, const CEMIObjectList* objects) override;
  void writeXml(std::ostream& out) const override;

  /// Appends `count` entries of 2 bytes each at the cursor, as they are.
  /// Entries beyond the capacity are not stored.
  virtual void appendData(const std::uint8_t* data, std::size_t count);

  std::size_t capacity() const { return entries_.size(); }
  /// Entries stored so far.
  std::size_t size() const { return cursor_; }
  /// Entry `index` (below size()) as {address table index, object number};
  /// {254, 254} for any other index.
  std::array<std::uint8_t, 2> entry(std::size_t index) const;
  /// True when entry `index` is stored and neither of its bytes is 254.
  bool isUsed(std::size_t index) const;

 private:
  std::vector<std::array<std::uint8_t, 2>> entries_;
  std::size_t cursor_ = 0;
};

}  // namespace cemi
