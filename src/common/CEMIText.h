/// Small text helpers shared by the log and the XML reports.
#pragma once

#include <string>
#include <string_view>

namespace cemi {

/// Text that came from outside (a client, a document, a device) made safe for
/// one log line: every control character (below 0x20, and 0x7F) becomes a space.
std::string logSafe(std::string_view text);

/// Text made safe for an XML attribute or element: & < > " escaped, control
/// bytes 0x01..0x1F other than tab, line feed and carriage return (and NUL)
/// replaced by a space. Bytes above 0x7F are kept. Text without any of these
/// characters comes back unchanged.
std::string xmlEscape(std::string_view text);
/// Appends `text` to `out` escaped as xmlEscape does.
void appendXmlEscaped(std::string& out, std::string_view text);

/// `text` escaped as xmlEscape does, handed to `sink` (called with a
/// std::string_view) as runs of unchanged text and the replacements between
/// them.
template <typename Sink>
void forXmlEscaped(std::string_view text, Sink&& sink) {
  std::size_t from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    std::string_view replacement;
    switch (c) {
      case '&': replacement = "&amp;"; break;
      case '<': replacement = "&lt;"; break;
      case '>': replacement = "&gt;"; break;
      case '"': replacement = "&quot;"; break;
      default:
        if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n' || c == '\r') continue;
        replacement = " ";
    }
    if (i > from) sink(text.substr(from, i - from));
    sink(replacement);
    from = i + 1;
  }
  if (from < text.size()) sink(text.substr(from));
}

}  // namespace cemi
