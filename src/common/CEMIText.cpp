#include "CEMIText.h"

namespace cemi {

std::string logSafe(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = ' ';
  }
  return out;
}

void appendXmlEscaped(std::string& out, std::string_view text) {
  forXmlEscaped(text, [&out](std::string_view run) { out += run; });
}

std::string xmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  appendXmlEscaped(out, text);
  return out;
}

}  // namespace cemi
