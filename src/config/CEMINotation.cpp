#include "CEMINotation.h"

namespace cemi {

std::optional<std::int64_t> scanDecimal(std::string_view) { return std::nullopt; }
std::int32_t scanInt(std::string_view, std::int32_t fallback) { return fallback; }
int scanFields(std::string_view, char, std::int32_t*, int) { return 0; }
std::vector<std::string> splitPieces(std::string_view, char) { return {}; }
void parseValue(const char*, int, std::uint8_t*) {}
std::string formatValue(int, const std::uint8_t*) { return {}; }
void swapValue(int, std::uint8_t*) {}
std::string formatReference(int, std::int32_t) { return {}; }
int findObjectType(const CEMIObjectList*, std::int32_t) { return 0; }
void parseGroupAddresses(const char*, std::vector<std::uint16_t>&) {}
std::string formatGroupAddresses(const std::vector<std::uint16_t>&) { return {}; }
void applyEnabled(std::uint8_t&, const char*) {}
int enabledValue(std::uint8_t byte0) { return (byte0 & FLAG_DISABLED) ? 0 : 1; }
std::uint32_t parseDays(std::string_view) { return 0; }
std::string formatDays(std::uint32_t) { return {}; }
int conditionCode(std::string_view) { return 0; }
const char* conditionName(int) { return ""; }
void writeAttribute(std::ostream&, const char*, std::string_view) {}
void writeAttribute(std::ostream&, const char*, long long) {}
void writeTextElement(std::ostream&, const char*, std::string_view) {}

}  // namespace cemi
