/// Notations shared by the configuration items: value types and value texts,
/// the byte order of values, references, group address lists, times, dates,
/// the common flag bits, days of the week, event conditions, and the
/// report-line helpers the items use. Brings the text scans of CEMIScan.h.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "CEMIProperty.h"
#include "CEMIScan.h"

namespace cemi {

/// Type codes: the kind of value an item carries and, in target fields, what a
/// reference points to. Codes 0..11 are communication object types; any code
/// not listed in a target field is a procedure number.
enum ValueType : int {
  VT_NONE = 0,      // no value
  VT_BIT1 = 1,      // on/off object types (byte 0 is 0 or 1)
  VT_BIT2 = 2,
  VT_BIT3 = 3,
  VT_UINT8 = 4,     // unsigned 8-bit
  VT_INT8 = 5,      // signed 8-bit
  VT_UINT16 = 6,    // unsigned 16-bit, most significant byte first on the device
  VT_INT16 = 7,     // signed 16-bit, most significant byte first on the device
  VT_FLOAT16 = 8,   // KNX 2-byte float, kept in its wire form
  VT_INT32 = 9,     // 32-bit, most significant byte first on the device
  VT_UINT32 = 10,   // 32-bit, most significant byte first on the device
  VT_FLOAT32 = 11,  // IEEE 754 single, most significant byte first on the device
  VT_VARIABLE = 30, // a variable (on/off)
  VT_PERIOD = 49,   // a calendar period (reference kind only); also the Cancel procedure
  VT_SCENE = 54,    // a scene (reference kind only)
  VT_VALUE16 = 61,  // unsigned 16-bit value
};

/// Size of a value field in bytes.
constexpr std::size_t VALUE_SIZE = 4;

/// Bit 7 of byte 0 of every item record except objects: the item is disabled.
constexpr std::uint8_t FLAG_DISABLED = 0x80;
/// Bit 6 of byte 0 of schedules and calendar entries: post-processing.
constexpr std::uint8_t FLAG_POSTPROCESS = 0x40;
/// Bits 0..5 of byte 0 of schedules, calendar entries and scene parts: type code.
constexpr std::uint8_t TYPE_MASK = 0x3F;

// ---- references read by their number (the scans themselves are in CEMIScan.h) ----

/// For "word:N" texts read by the number only: empty when `value` has no ':',
/// else the decimal number after the first ':' (0 when there is none).
std::optional<std::int32_t> numberAfterColon(const char* value);

/// The number in piece `index` of a split reference; empty when the piece is
/// missing or does not begin with a number.
std::optional<std::int32_t> pieceNumber(const std::vector<std::string_view>& pieces, std::size_t index);

/// Stores the low 16 bits of `number`, most significant byte first.
void storeBig16(std::uint8_t* out, std::int32_t number);
/// Reads two bytes, most significant first.
inline int loadBig16(const std::uint8_t* in) { return in[0] << 8 | in[1]; }

// ---- values ----

/// Fills the four value bytes (host order, least significant first) from a text.
/// Types 1,2,3,30: byte 0 = (first character is '1'). Types 4..7, 61: a decimal
/// clamped to int32, stored as 32-bit two's complement (nothing stored when the
/// text holds no number). Types 9, 10: a decimal clamped to -2147483648 ..
/// 4294967295, low 32 bits stored. Type 8: EIBValue wire bytes in bytes 0-1
/// (throws std::invalid_argument / std::range_error like EIBValue). Type 11: a
/// float as IEEE single. Any other type: four zero bytes.
void parseValue(const char* text, int type, std::uint8_t* value);

/// The text of a value (host order); empty for types that carry no value.
std::string formatValue(int type, const std::uint8_t* value);

/// Converts a value field between host and device order, in place; its own inverse.
void swapValue(int type, std::uint8_t* value);

// ---- references ----

/// "object:N" (types 0..11, N >= 0), "var:N" (30), "scene:N" (54),
/// "period:N" (49), otherwise "procedure:" and the type code.
std::string formatReference(int type, std::int32_t number);

/// The type of the first object with that id in the list, 0 when none (or null list).
int findObjectType(const CEMIObjectList* objects, std::int32_t number);

// ---- labels ----

/// UTF-8 text as ISO-8859-1, at most `limit` bytes: a character that
/// ISO-8859-1 cannot hold (and a byte that does not belong to a UTF-8
/// character) becomes '?', and the text goes on after it.
std::string toLatin1(std::string_view utf8, std::size_t limit);

// ---- group address lists (main/middle/sub in 4/3/8 bits) ----

/// Appends the addresses of a comma-separated list; a piece that is not in the
/// three- or two-number form gives 0. The list is not cleared.
void parseGroupAddresses(const char* text, std::vector<std::uint16_t>& list);

/// "m/i/s,m/i/s,..." with no spaces; empty for an empty list. The main group
/// is bits 11-15, so an address with bit 15 set reads 16 or more.
std::string formatGroupAddresses(const std::vector<std::uint16_t>& list);

// ---- flags, days, conditions ----

/// Sets the disabled flag in `byte0` when `value` reads as 0 (or holds no
/// number), clears it for any other number.
void applyEnabled(std::uint8_t& byte0, const char* value);

/// Puts the 6-bit value type `type` into `byte0`, keeping its flag bits.
void storeType(std::uint8_t& byte0, std::uint32_t type);

/// Sets the post-processing flag in `byte0` when `value` reads as a number
/// other than 0, clears it otherwise.
void applyPostprocess(std::uint8_t& byte0, const char* value);

/// 1 when the disabled flag of `byte0` is clear, else 0.
int enabledValue(std::uint8_t byte0);

/// Bit i set when character i is '1' (characters beyond bit 31 are dropped).
std::uint32_t parseDays(std::string_view text);

/// Seven characters '1'/'0' for bits 0..6, bit 0 first.
std::string formatDays(std::uint32_t mask);

/// Position in "", "any", "whenever_eq", "whenever_lt", "whenever_gt", "eq",
/// "lt", "gt"; 0 for any other text.
int conditionCode(std::string_view text);

/// The word for codes 1..7; the empty text otherwise.
const char* conditionName(int code);

// ---- report lines ----

/// Writes ` name="value"` with the value XML-escaped.
void writeAttribute(std::ostream& out, const char* name, std::string_view value);
void writeAttribute(std::ostream& out, const char* name, long long value);

/// Writes `<name>text</name>` and a line feed, the text XML-escaped.
void writeTextElement(std::ostream& out, const char* name, std::string_view text);

}  // namespace cemi
