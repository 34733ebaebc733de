/// The group address table read from a device: 16-bit entries in host order,
/// each a group address (main/middle/sub in 4/3/8 bits). Owns its buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "CEMIProperty.h"

namespace cemi {

class CEMIAdrTable : public CEMIProperty {
 public:
  /// A table for `capacity` entries (the table length read from the device).
  explicit CEMIAdrTable(std::size_t capacity);
  ~CEMIAdrTable() override;

  /// The table has no device record, document form or report: these do nothing.
  void getData(std::uint8_t* out) const override;
  void setAttribute(const char* name, const char* value, const CEMIObjectList* objects) override;
  void writeXml(std::ostream& out) const override;

  /// Appends `count` entries of 2 bytes each (most significant byte first) at
  /// the cursor, converting them to host order. Entries beyond the capacity
  /// are not stored.
  virtual void appendData(const std::uint8_t* data, std::size_t count);

  std::size_t capacity() const { return entries_.size(); }
  /// Entries stored so far.
  std::size_t size() const { return cursor_; }
  /// Entry `index` (below size()); 0xFFFF for any other index.
  std::uint16_t entry(std::size_t index) const;

 private:
  std::vector<std::uint16_t> entries_;
  std::size_t cursor_ = 0;
};

}  // namespace cemi
