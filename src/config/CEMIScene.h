/// One part (action) of a scene: a 10-byte record carrying its scene number
/// and its index within the scene. The report regroups parts by scene number.
///
/// Record: 0 = disabled(7) type(0-5); 1 = scene number; 2 = part index;
/// 3-4 = target number (MSB first); 5-8 = value (host order in memory); 9 = 0.
#pragma once

#include <cstdint>

#include "CEMIProperty.h"

namespace cemi {

class CEMIScene : public CEMIProperty {
 public:
  static constexpr std::size_t RECORD_SIZE = 10;

  /// Scene 0, part 0.
  CEMIScene();
  /// Zero record with byte 1 = sceneNumber mod 256, byte 2 = partIndex mod 256;
  /// id = sceneNumber (used by the parser).
  CEMIScene(std::int32_t sceneNumber, std::int32_t partIndex);
  /// From a device record (RECORD_SIZE bytes); converts the value to host order.
  CEMIScene(const std::uint8_t* record, std::int32_t id);

  void getData(std::uint8_t* out) const override;
  void setAttribute(const char* name, const char* value, const CEMIObjectList* objects) override;
  /// Writes the "part" element; the controller writes the enclosing "scene".
  void writeXml(std::ostream& out) const override;

  /// Byte 1 of the record.
  int getSceneNumber() const { return record_[1]; }

  const std::uint8_t* record() const { return record_; }

 private:
  std::uint8_t record_[RECORD_SIZE] = {};
};

}  // namespace cemi
