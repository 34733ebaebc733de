#include "CEMINotation.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "CEMIObject.h"
#include "CEMIText.h"
#include "EIBValue.h"

namespace cemi {
namespace {

std::int32_t clampInt32(std::int64_t v) {
  return static_cast<std::int32_t>(
      clampTo(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

void storeLittle32(std::uint8_t* value, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) value[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t loadLittle32(const std::uint8_t* value) {
  return static_cast<std::uint32_t>(value[0]) | static_cast<std::uint32_t>(value[1]) << 8 |
         static_cast<std::uint32_t>(value[2]) << 16 | static_cast<std::uint32_t>(value[3]) << 24;
}

// "%f": white space, optional sign, then a decimal or hex float, inf or nan.
std::optional<float> readFloat(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && isSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i < text.size() && text[i] == '+') return std::nullopt;
  if (i < text.size() && text[i] == '-') return std::nullopt;
  const char* first = text.data() + i;
  const char* last = text.data() + text.size();
  float v = 0.0f;
  if (last - first >= 2 && first[0] == '0' && (first[1] == 'x' || first[1] == 'X')) {
    // A hex float ("0x1p3" is 8); "0x" without hex digits after it is the 0 before it.
    const char* digits = first + 2;
    if (digits < last && (*digits == '+' || *digits == '-')) return negative ? -v : v;
    const auto [end, error] = std::from_chars(digits, last, v, std::chars_format::hex);
    if (error == std::errc::result_out_of_range) {
      const std::string_view rest(digits, static_cast<std::size_t>(last - digits));
      const std::size_t p = rest.find_first_of("pP");
      const bool negativeExponent = p != std::string_view::npos && p + 1 < rest.size() && rest[p + 1] == '-';
      v = negativeExponent ? 0.0f : std::numeric_limits<float>::infinity();
    } else if (error != std::errc()) {
      v = 0.0f;
    }
    return negative ? -v : v;
  }
  auto [ptr, ec] = std::from_chars(first, last, v, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Too big (or too small): take the direction the digits pointed to.
    double d = 0.0;
    auto [p2, ec2] = std::from_chars(first, last, d, std::chars_format::general);
    (void)p2;
    if (ec2 == std::errc()) {
      v = std::fabs(d) > 1.0 ? std::numeric_limits<float>::infinity() : 0.0f;
    } else {
      // Beyond double as well: tiny when the exponent is negative or the
      // number has no non-zero digit before its point, else huge.
      const std::string_view digits(first, static_cast<std::size_t>(last - first));
      const std::size_t e = digits.find_first_of("eE");
      const bool negativeExponent = e != std::string_view::npos && e + 1 < digits.size() && digits[e + 1] == '-';
      const std::string_view whole = digits.substr(0, std::min(digits.find('.'), e));
      const bool tinyMantissa = whole.find_first_not_of('0') == std::string_view::npos;
      v = (negativeExponent || (e == std::string_view::npos && tinyMantissa)) ? 0.0f
                                                                             : std::numeric_limits<float>::infinity();
    }
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -v : v;
}

}  // namespace

// ---- references read by their number ----

std::optional<std::int32_t> numberAfterColon(const char* value) {
  if (value == nullptr) return std::nullopt;
  const char* colon = std::strchr(value, ':');
  if (colon == nullptr) return std::nullopt;
  return scanInt(colon + 1, 0);
}

std::optional<std::int32_t> pieceNumber(const std::vector<std::string_view>& pieces, std::size_t index) {
  if (index >= pieces.size()) return std::nullopt;
  auto v = scanDecimal(pieces[index]);
  if (!v) return std::nullopt;
  return clampInt32(*v);
}

void storeBig16(std::uint8_t* out, std::int32_t number) {
  const auto u = static_cast<std::uint32_t>(number);
  out[0] = static_cast<std::uint8_t>(u >> 8);
  out[1] = static_cast<std::uint8_t>(u);
}

// ---- values ----

void parseValue(const char* text, int type, std::uint8_t* value) {
  const std::string_view t = text ? std::string_view(text) : std::string_view();
  switch (type) {
    case VT_BIT1:
    case VT_BIT2:
    case VT_BIT3:
    case VT_VARIABLE:
      value[0] = (!t.empty() && t[0] == '1') ? 1 : 0;
      return;
    case VT_UINT8:
    case VT_INT8:
    case VT_UINT16:
    case VT_INT16:
    case VT_VALUE16:
      if (auto v = scanDecimal(t)) storeLittle32(value, static_cast<std::uint32_t>(clampInt32(*v)));
      return;
    case VT_INT32:
    case VT_UINT32:
      if (auto v = scanDecimal(t)) {
        const std::int64_t c =
            clampTo(*v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::uint32_t>::max());
        storeLittle32(value, static_cast<std::uint32_t>(c));
      }
      return;
    case VT_FLOAT16: {
      const std::vector<std::uint8_t> bytes = EIBValue(std::string(t)).toBytes();
      value[0] = bytes.at(0);
      value[1] = bytes.at(1);
      return;
    }
    case VT_FLOAT32:
      if (auto f = readFloat(t)) storeLittle32(value, std::bit_cast<std::uint32_t>(*f));
      return;
    default:
      std::memset(value, 0, VALUE_SIZE);
      return;
  }
}

std::string formatValue(int type, const std::uint8_t* value) {
  switch (type) {
    case VT_BIT1:
    case VT_BIT2:
    case VT_BIT3:
    case VT_VARIABLE:
      return value[0] != 0 ? "1" : "0";
    case VT_UINT8:
      return std::to_string(value[0]);
    case VT_INT8:
      return std::to_string(static_cast<std::int8_t>(value[0]));
    case VT_UINT16:
    case VT_VALUE16:
      return std::to_string(static_cast<std::uint16_t>(value[0] | value[1] << 8));
    case VT_INT16:
      return std::to_string(static_cast<std::int16_t>(static_cast<std::uint16_t>(value[0] | value[1] << 8)));
    case VT_INT32:
    case VT_UINT32:
      return std::to_string(static_cast<std::int32_t>(loadLittle32(value)));
    case VT_FLOAT16:
      return EIBValue(std::vector<std::uint8_t>{value[0], value[1]}).toString();
    case VT_FLOAT32: {
      const double f = std::bit_cast<float>(loadLittle32(value));
      const int n = std::snprintf(nullptr, 0, "%f", f);
      std::string s(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
      if (n > 0) std::snprintf(s.data(), s.size() + 1, "%f", f);
      return s;
    }
    default:
      return {};
  }
}

void swapValue(int type, std::uint8_t* value) {
  switch (type) {
    case VT_UINT16:
    case VT_INT16:
    case VT_VALUE16:
      std::swap(value[0], value[1]);
      return;
    case VT_INT32:
    case VT_UINT32:
    case VT_FLOAT32:
      std::swap(value[0], value[3]);
      std::swap(value[1], value[2]);
      return;
    default:
      return;
  }
}

// ---- references ----

std::string formatReference(int type, std::int32_t number) {
  if (type >= 0 && type <= VT_FLOAT32 && number >= 0) return "object:" + std::to_string(number);
  switch (type) {
    case VT_VARIABLE:
      return "var:" + std::to_string(number);
    case VT_SCENE:
      return "scene:" + std::to_string(number);
    case VT_PERIOD:
      return "period:" + std::to_string(number);
    default:
      return "procedure:" + std::to_string(type);
  }
}

int findObjectType(const CEMIObjectList* objects, std::int32_t number) {
  if (objects == nullptr) return 0;
  for (const auto& object : *objects) {
    if (object && object->getId() == number) return object->getType();
  }
  return 0;
}

// ---- labels ----

std::string toLatin1(std::string_view utf8, std::size_t limit) {
  constexpr char kUnknown = '?';
  const auto continuation = [&](std::size_t i) {
    return i < utf8.size() && (static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80;
  };
  std::string out;
  std::size_t i = 0;
  while (i < utf8.size() && out.size() < limit) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    // The length of the character that starts here; 0 for a byte that starts none.
    std::size_t length = 0;
    if (lead < 0x80) {
      length = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
    }
    for (std::size_t k = 1; k < length; ++k) {
      if (!continuation(i + k)) length = 0;
    }
    if (length == 1) {
      out += static_cast<char>(lead);
    } else if (length == 2 && lead <= 0xC3) {
      // U+0080 to U+00FF: the ISO-8859-1 byte of the same value.
      out += static_cast<char>(((lead & 0x1F) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F));
    } else {
      out += kUnknown;
    }
    i += length == 0 ? 1 : length;
  }
  return out;
}

// ---- group addresses ----

void parseGroupAddresses(const char* text, std::vector<std::uint16_t>& list) {
  if (text == nullptr) return;
  for (const std::string_view piece : splitPieces(text, ',')) {
    std::int32_t n[3] = {0, 0, 0};
    const int count = scanFields(piece, '/', n, 3);
    // Masks on the unsigned value: the residue modulo the field's range, also
    // for negative numbers, and no shift of a negative value.
    const auto u = [](std::int32_t v) { return static_cast<std::uint32_t>(v); };
    std::uint32_t address = 0;
    if (count == 3) {
      address = (u(n[0]) & 0x0F) << 11 | (u(n[1]) & 0x07) << 8 | (u(n[2]) & 0xFF);
    } else if (count == 2) {
      address = (u(n[0]) & 0x0F) << 11 | (u(n[1]) & 0x7FF);
    }
    list.push_back(static_cast<std::uint16_t>(address));
  }
}

std::string formatGroupAddresses(const std::vector<std::uint16_t>& list) {
  std::string out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const unsigned a = list[i];
    if (i > 0) out += ',';
    out += std::to_string((a >> 11) & 31);  // the main group with bit 15, as a device table may hold it
    out += '/';
    out += std::to_string((a >> 8) & 7);
    out += '/';
    out += std::to_string(a & 255);
  }
  return out;
}

// ---- flags, days, conditions ----

void applyEnabled(std::uint8_t& byte0, const char* value) {
  const auto v = scanDecimal(value ? value : "");
  if (!v || *v == 0) {
    byte0 |= FLAG_DISABLED;
  } else {
    byte0 &= static_cast<std::uint8_t>(~FLAG_DISABLED);
  }
}

void storeType(std::uint8_t& byte0, std::uint32_t type) {
  byte0 = static_cast<std::uint8_t>((byte0 & ~TYPE_MASK) | (type & TYPE_MASK));
}

void applyPostprocess(std::uint8_t& byte0, const char* value) {
  if (scanInt(value ? value : "") != 0) {
    byte0 |= FLAG_POSTPROCESS;
  } else {
    byte0 &= static_cast<std::uint8_t>(~FLAG_POSTPROCESS);
  }
}

int enabledValue(std::uint8_t byte0) { return (byte0 & FLAG_DISABLED) ? 0 : 1; }

std::uint32_t parseDays(std::string_view text) {
  std::uint32_t mask = 0;
  const std::size_t n = std::min<std::size_t>(text.size(), 32);
  for (std::size_t i = 0; i < n; ++i) {
    if (text[i] == '1') mask |= std::uint32_t{1} << i;
  }
  return mask;
}

std::string formatDays(std::uint32_t mask) {
  std::string out(7, '0');
  for (int i = 0; i < 7; ++i) {
    if (mask & (std::uint32_t{1} << i)) out[static_cast<std::size_t>(i)] = '1';
  }
  return out;
}

namespace {
constexpr std::array<const char*, 8> kConditions = {"",   "any", "whenever_eq", "whenever_lt",
                                                     "whenever_gt", "eq", "lt", "gt"};
}  // namespace

int conditionCode(std::string_view text) {
  for (std::size_t i = 1; i < kConditions.size(); ++i) {
    if (text == kConditions[i]) return static_cast<int>(i);
  }
  return 0;
}

const char* conditionName(int code) {
  if (code >= 1 && code <= 7) return kConditions[static_cast<std::size_t>(code)];
  return "";
}

// ---- report lines ----

namespace {

/// One report line piece, put together on the stack and written in one call:
/// a report holds thousands of attributes, and a string for each costs more
/// than the rest of the report together. A piece too long for the stack goes
/// through a string.
class Piece {
 public:
  void add(std::string_view text) {
    if (spilled_ || used_ + text.size() > sizeof stack_) return spill(text);
    std::memcpy(stack_ + used_, text.data(), text.size());
    used_ += text.size();
  }
  void addEscaped(std::string_view text) {
    forXmlEscaped(text, [this](std::string_view run) { add(run); });
  }
  void writeTo(std::ostream& out) const {
    const std::string_view text = spilled_ ? std::string_view(spill_) : std::string_view(stack_, used_);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }

 private:
  void spill(std::string_view text) {
    if (!spilled_) spill_.assign(stack_, used_);
    spilled_ = true;
    spill_ += text;
  }

  char stack_[512];
  std::size_t used_ = 0;
  bool spilled_ = false;
  std::string spill_;
};

}  // namespace

void writeAttribute(std::ostream& out, const char* name, std::string_view value) {
  Piece piece;
  piece.add(" ");
  piece.add(name);
  piece.add("=\"");
  piece.addEscaped(value);
  piece.add("\"");
  piece.writeTo(out);
}

void writeAttribute(std::ostream& out, const char* name, long long value) {
  char number[24];
  const auto end = std::to_chars(number, number + sizeof number, value).ptr;
  Piece piece;
  piece.add(" ");
  piece.add(name);
  piece.add("=\"");
  piece.add(std::string_view(number, static_cast<std::size_t>(end - number)));
  piece.add("\"");
  piece.writeTo(out);
}

void writeTextElement(std::ostream& out, const char* name, std::string_view text) {
  Piece piece;
  piece.add("<");
  piece.add(name);
  piece.add(">");
  piece.addEscaped(text);
  piece.add("</");
  piece.add(name);
  piece.add(">\n");
  piece.writeTo(out);
}

}  // namespace cemi
