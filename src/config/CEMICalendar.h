/// One calendar entry: an action ("calaction") or a period switch ("calperiod",
/// type code 49). The device keeps the 12-byte record as two 6-byte halves in
/// two properties; getData writes nothing, getPart writes one half.
///
/// Record: 0 = disabled(7) postprocess(6) type(0-5); 1 = hour; 2 = minute;
/// 3 = day; 4 = month; 5 = year - 2000; 6-7 = target number (MSB first);
/// 8-11 = value (host order in memory); scene or period number in byte 8.
#pragma once

#include <cstdint>

#include "CEMIProperty.h"

namespace cemi {

class CEMICalendar : public CEMIProperty {
 public:
  static constexpr std::size_t RECORD_SIZE = 12;
  static constexpr std::size_t HALF_SIZE = 6;

  /// id 0, twelve zero bytes (used by the parser for both kinds).
  CEMICalendar();
  /// From a device first half (HALF_SIZE bytes): keeps the low 5 bits of the
  /// hour, 6 of minute and day, 4 of the month, and the year byte as it is.
  /// Bytes 6-11 stay zero until setSecondPart.
  explicit CEMICalendar(const std::uint8_t* firstHalf, std::int32_t id = 0);

  /// Writes nothing: calendar entries travel as two halves (see getPart).
  void getData(std::uint8_t* out) const override;
  void setAttribute(const char* name, const char* value, const CEMIObjectList* objects) override;
  void writeXml(std::ostream& out) const override;

  /// Copies a device second half (HALF_SIZE bytes) into bytes 6-11 and, unless
  /// the type code is 49, converts the value field to host order.
  virtual void setSecondPart(const std::uint8_t* half);
  /// Writes HALF_SIZE bytes: part 0 = bytes 0-5; part 1 = bytes 6-11 with the
  /// value in device order; any other part = bytes 6-11 unconverted.
  virtual void getPart(std::uint8_t* out, int part) const;

  const std::uint8_t* record() const { return record_; }

 private:
  std::uint8_t record_[RECORD_SIZE] = {};
};

}  // namespace cemi
