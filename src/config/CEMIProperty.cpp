#include "CEMIProperty.h"

#include "CEMINotation.h"

namespace cemi {

CEMIProperty::~CEMIProperty() = default;

void CEMIProperty::writeValue(std::ostream& out, int type, const std::uint8_t* value) const {
  writeTextElement(out, "value", formatValue(type, value));
}

}  // namespace cemi
