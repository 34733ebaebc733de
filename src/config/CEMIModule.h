/// One logic module: up to four inputs (objects or variables, each possibly
/// negated) combined by AND or OR, driving a variable Y, an object Z and two
/// scenes Q and QN. The 10-byte record is never byte-swapped.
///
/// Record: 0 = disabled(7) Y assigned(6) unit not sec(5) AND(4) (3 kept)
/// outmode(2) QN assigned(1) Q assigned(0); 1 = D..A negated(7-4), D..A is an
/// object(3-0); 2-5 = inputs A-D; 6 = Y; 7 = Q; 8 = QN; 9 = Z; 255 = none.
#pragma once

#include <cstdint>

#include "CEMIProperty.h"

namespace cemi {

class CEMIModule : public CEMIProperty {
 public:
  static constexpr std::size_t RECORD_SIZE = 10;

  /// id 0, all ten bytes 255 (disabled until the document enables it).
  CEMIModule();
  /// From a device record (RECORD_SIZE bytes).
  explicit CEMIModule(const std::uint8_t* record, std::int32_t id = 0);

  void getData(std::uint8_t* out) const override;
  void setAttribute(const char* name, const char* value, const CEMIObjectList* objects) override;
  void writeXml(std::ostream& out) const override;

  const std::uint8_t* record() const { return record_; }

 private:
  std::uint8_t record_[RECORD_SIZE];
};

}  // namespace cemi
