/// One event: when its source object's value meets the condition against the
/// event's value, it calls a scene (action) and/or sets a variable (store).
///
/// Record: 0 = disabled(7) condition(0-5); 1-2 = source object (MSB first);
/// 3 = source type, 255 = none; 4 = action scene, 255 = none; 5-8 = value
/// (host order in memory); 9 = store variable, 255 = none.
#pragma once

#include <cstdint>

#include "CEMIProperty.h"

namespace cemi {

class CEMIEvent : public CEMIProperty {
 public:
  static constexpr std::size_t RECORD_SIZE = 10;

  /// id 0, zero record with bytes 3, 4 and 9 = 255 (used by the parser).
  CEMIEvent();
  /// From a device record (RECORD_SIZE bytes); converts the value to host order.
  explicit CEMIEvent(const std::uint8_t* record, std::int32_t id = 0);

  void getData(std::uint8_t* out) const override;
  void setAttribute(const char* name, const char* value, const CEMIObjectList* objects) override;
  void writeXml(std::ostream& out) const override;

  const std::uint8_t* record() const { return record_; }

 private:
  std::uint8_t record_[RECORD_SIZE] = {};
};

}  // namespace cemi
