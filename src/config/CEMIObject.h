/// One communication object of the gateway: number, 20-byte ISO-8859-1 label,
/// type 0..11 and its group addresses. Its device record is the 20 label bytes
/// (two 10-byte label elements); the types travel in a property of their own.
#pragma once

#include <cstdint>
#include <vector>

#include "CEMIProperty.h"

namespace cemi {

class CEMIObject : public CEMIProperty {
 public:
  static constexpr std::size_t LABEL_SIZE = 20;
  static constexpr std::size_t RECORD_SIZE = LABEL_SIZE;  // getData writes the label
  static constexpr std::size_t LABEL_PART_SIZE = 10;      // one label element on the device

  /// id 0, zero label, type 0, no group addresses (used by the parser).
  CEMIObject();
  /// The given id, zero label, type 1, no group addresses (used when labels are read).
  explicit CEMIObject(std::int32_t number);

  void getData(std::uint8_t* out) const override;
  void setAttribute(const char* name, const char* value, const CEMIObjectList* objects) override;
  void writeXml(std::ostream& out) const override;

  virtual int getType() const;
  /// part 0: at most 10 bytes of `text` into label bytes 0-9; part 1: into
  /// bytes 10-19; other parts: at most 20 bytes into 0-19. Each copy stops at a
  /// zero byte and zero-pads the rest of its range. `text` may be unterminated
  /// if it holds at least the part's size in bytes.
  virtual void setLabel(const char* text, int part);
  /// Sets the type (no range check: callers pass device or checked values).
  virtual void setType(int type);

  const std::uint8_t* label() const { return label_; }
  const std::vector<std::uint16_t>& groups() const { return groups_; }
  /// Appends group addresses as the device's tables hold them (all 16 bits).
  void addGroups(const std::vector<std::uint16_t>& groups) { groups_.insert(groups_.end(), groups.begin(), groups.end()); }

 private:
  std::uint8_t label_[LABEL_SIZE] = {};
  std::uint8_t type_ = 0;
  std::vector<std::uint16_t> groups_;
};

}  // namespace cemi
