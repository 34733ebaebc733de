/// Base class of every configuration item (objects, schedules, calendar
/// entries, scene parts, events, logic modules and the KNX tables). Items are
/// owned by the controller's lists and deleted through the virtual destructor.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

namespace cemi {

class CEMIObject;
/// The controller's object list; handed to setAttribute to look up object types.
using CEMIObjectList = std::vector<std::unique_ptr<CEMIObject>>;

class CEMIProperty {
 public:
  virtual ~CEMIProperty();

  /// The item's number (object number, schedule number, scene number ...).
  std::int32_t getId() const { return id; }

  /// Writes the item's device record (its fixed size, in device byte order).
  virtual void getData(std::uint8_t* out) const = 0;

  /// Takes one attribute or child-element text of the item's document element.
  /// `objects` is the controller's object list (used to look up object types)
  /// or null. Unknown names are ignored. May throw std::invalid_argument or
  /// std::range_error for a 2-byte float value that is no number or too big.
  virtual void setAttribute(const char* name, const char* value, const CEMIObjectList* objects) = 0;

  /// Writes the item's report element, one line per element, each ending in '\n'.
  virtual void writeXml(std::ostream& out) const = 0;

  /// Writes the text element "value" holding formatValue(type, value):
  /// `<value>text</value>` and a line feed. `value` points at four bytes.
  void writeValue(std::ostream& out, int type, const std::uint8_t* value) const;

  std::int32_t id = 0;
};

}  // namespace cemi
