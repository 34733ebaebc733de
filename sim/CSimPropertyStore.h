/// The interface-object properties of one virtual gateway: for every
/// property key (object type, property identifier) an array of fixed-size
/// elements with a maximum element count and a read-only flag. Knows no
/// device family and no server; plain data, no locking: the owning gateway
/// guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <utility>
#include <vector>

#include "CEMIFrame.h"

namespace sim {

/// One property array. Element i (counted from 1) is bytes
/// [(i - 1) * elementSize, i * elementSize) of `data`.
struct CSimProperty {
  std::uint8_t elementSize = 1;    // bytes per element, 1 or more
  std::uint16_t maxCount = 1;      // most elements the array may hold
  bool readOnly = false;           // refused for writes from a client
  std::vector<std::uint8_t> data;  // the current elements, count * elementSize bytes

  std::size_t count() const { return elementSize == 0 ? 0 : data.size() / elementSize; }
};

class CSimPropertyStore {
 public:
  /// Declares (or redeclares) a property with no elements. An element size of
  /// 0 is taken as 1.
  void define(cemi::PropertyKey key, std::uint8_t elementSize, std::uint16_t maxCount, bool readOnly);

  /// The property, or null when it is not declared.
  CSimProperty* find(cemi::PropertyKey key);
  const CSimProperty* find(cemi::PropertyKey key) const;

  /// Replaces the elements of a declared property. Returns false (and changes
  /// nothing) when the property is unknown, `bytes` is not a whole number of
  /// elements, or holds more than the maximum count. Ignores the read-only
  /// flag: this is the owner's door, not a client's.
  bool setElements(cemi::PropertyKey key, std::span<const std::uint8_t> bytes);

  /// Sets the maximum element count; elements beyond it are dropped.
  bool setMaxCount(cemi::PropertyKey key, std::uint16_t maxCount);

  const std::map<cemi::PropertyKey, CSimProperty>& all() const { return properties_; }

 private:
  std::map<cemi::PropertyKey, CSimProperty> properties_;
};

}  // namespace sim
