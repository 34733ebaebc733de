// Helpers shared by the item tests: attribute lists, reports and an object list.
#pragma once

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "CEMIObject.h"
#include "CEMIProperty.h"

namespace cemi::test {

using Attributes = std::vector<std::pair<std::string, std::string>>;

inline void apply(CEMIProperty& item, const Attributes& attributes, const CEMIObjectList* objects) {
  for (const auto& [name, value] : attributes) item.setAttribute(name.c_str(), value.c_str(), objects);
}

inline std::string report(const CEMIProperty& item) {
  std::ostringstream out;
  item.writeXml(out);
  return out.str();
}

/// Objects 3 (type 1), 5 (type 8), 6 (type 6), 7 (type 7), 9 (type 9), 11 (type 11), 12 (type 4).
inline CEMIObjectList sampleObjects() {
  CEMIObjectList objects;
  for (auto [number, type] : {std::pair{3, 1}, {5, 8}, {6, 6}, {7, 7}, {9, 9}, {11, 11}, {12, 4}}) {
    auto object = std::make_unique<CEMIObject>(number);
    object->setType(type);
    objects.push_back(std::move(object));
  }
  return objects;
}

}  // namespace cemi::test
