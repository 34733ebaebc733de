/// One schedule: a 10-byte record (flags and target type, period and time,
/// days, target number, value) that the device stores per schedule.
///
/// Record: 0 = disabled(7) postprocess(6) type(0-5); 1 = period(5-7),
/// hour(0-4) or astro sunset(3)/negative(4); 2 = minute or astro offset 0..119;
/// 3 = astro(7) days(0-6); 4-5 = target number (MSB first); 6-9 = value
/// (host order in memory, device order from getData); scene number in byte 6.
#pragma once

#include <cstdint>

#include "CEMIProperty.h"

namespace cemi {

class CEMISchedule : public CEMIProperty {
 public:
  static constexpr std::size_t RECORD_SIZE = 10;

  /// id 0, ten zero bytes (used by the parser).
  CEMISchedule();
  /// From a device record (RECORD_SIZE bytes): clears bit 7 of byte 2 and
  /// converts the value to host order.
  explicit CEMISchedule(const std::uint8_t* record, std::int32_t id = 0);

  void getData(std::uint8_t* out) const override;
  void setAttribute(const char* name, const char* value, const CEMIObjectList* objects) override;
  /// The report element; an object target is written as "object:N".
  void writeXml(std::ostream& out) const override;
  /// The report element of a document whose objects are `objects` (null:
  /// a document without objects): an object target that "object:N" would
  /// not read back with its type (no such object, or one of another type)
  /// is written as "combo:N:T", which keeps it.
  void writeXml(std::ostream& out, const CEMIObjectList* objects) const;

  /// Clears the astro flag and the period; all other bits stay.
  virtual void clearAstroAndPeriod();

  /// The record as held in memory (value field in host order).
  const std::uint8_t* record() const { return record_; }

 private:
  void writeReport(std::ostream& out, bool knowsObjects, const CEMIObjectList* objects) const;

  std::uint8_t record_[RECORD_SIZE] = {};
};

}  // namespace cemi
