/// The interface-object properties of one virtual gateway: for every
/// (object type, property identifier) an array of fixed-size elements with a
/// maximum element count and a read-only flag. Plain data, no locking: the
/// owning gateway guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <utility>
#include <vector>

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

/// Key of a property: interface object type and property identifier (the
/// object instance is always 1).
struct CSimPropertyKey {
  std::uint16_t objectType = 0;
  std::uint8_t pid = 0;
  auto operator<=>(const CSimPropertyKey&) const = default;
};

class CSimPropertyStore {
 public:
  /// Declares (or redeclares) a property with no elements. An element size of
  /// 0 is taken as 1.
  void define(std::uint16_t objectType, std::uint8_t pid, std::uint8_t elementSize,
              std::uint16_t maxCount, bool readOnly);

  /// The property, or null when it is not declared.
  CSimProperty* find(std::uint16_t objectType, std::uint8_t pid);
  const CSimProperty* find(std::uint16_t objectType, std::uint8_t pid) const;

  /// Replaces the elements of a declared property. Returns false (and changes
  /// nothing) when the property is unknown, `bytes` is not a whole number of
  /// elements, or holds more than the maximum count. Ignores the read-only
  /// flag: this is the owner's door, not a client's.
  bool setElements(std::uint16_t objectType, std::uint8_t pid, std::span<const std::uint8_t> bytes);

  /// Sets the maximum element count; elements beyond it are dropped.
  bool setMaxCount(std::uint16_t objectType, std::uint8_t pid, std::uint16_t maxCount);

  const std::map<CSimPropertyKey, CSimProperty>& all() const { return properties_; }

 private:
  std::map<CSimPropertyKey, CSimProperty> properties_;
};

}  // namespace sim
