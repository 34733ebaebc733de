#include "CEMIClientRequest.h"

#include <arpa/inet.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <memory>

#include "CEMIScan.h"
#include "CEMIText.h"

namespace cemi {

namespace {

constexpr std::array<std::string_view, 7> kCommandWords = {"search", "get", "set", "put", "peek", "dlr", "upr"};

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

/// The lines of a reply, without their line ends (a carriage return before
/// the line feed is dropped too).
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool isFailureLine(std::string_view line) {
  return startsWith(line, "ERROR") || startsWith(line, "FATAL ERROR") || line == "QVXML not well formed...";
}

/// Installs a structured error function for the parses of this thread and
/// removes it again when the scope ends.
class StructuredErrorScope {
 public:
  StructuredErrorScope(void* context, xmlStructuredErrorFunc handler) { xmlSetStructuredErrorFunc(context, handler); }
  ~StructuredErrorScope() { xmlSetStructuredErrorFunc(nullptr, nullptr); }
  StructuredErrorScope(const StructuredErrorScope&) = delete;
  StructuredErrorScope& operator=(const StructuredErrorScope&) = delete;
};

struct ParserContextDeleter {
  void operator()(xmlParserCtxt* ctxt) const { xmlFreeParserCtxt(ctxt); }
};
struct DocDeleter {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using ParserContextPtr = std::unique_ptr<xmlParserCtxt, ParserContextDeleter>;
using DocPtr = std::unique_ptr<xmlDoc, DocDeleter>;

void recordFirstError(void* context, xmlErrorPtr error) {
  auto* check = static_cast<DocumentCheck*>(context);
  if (error == nullptr || error->level < XML_ERR_ERROR) return;
  // Namespace errors do not make a document ill-formed; the service's parser
  // does not process namespaces at all.
  if (error->domain == XML_FROM_NAMESPACE) return;
  if (!check->message.empty()) return;
  check->line = error->line;
  check->column = error->int2;
  std::string_view text = error->message != nullptr ? error->message : "error";
  check->message = std::string(trimRight(text));
}

void ignoreError(void*, xmlErrorPtr) {}

/// A copy of `text` in which every "&" that does not begin an entity or
/// character reference is written as "&amp;", so that a name holding a bare
/// ampersand keeps it when the report is read.
std::string escapeBareAmpersands(std::string_view text) {
  auto isNameStart = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == ':'; };
  auto isNameChar = [&](char c) {
    return isNameStart(c) || std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '.';
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    if (text[i] != '&') continue;
    std::size_t j = i + 1;
    bool reference = false;
    if (j < text.size() && text[j] == '#') {
      ++j;
      bool hex = j < text.size() && text[j] == 'x';
      if (hex) ++j;
      std::size_t digits = j;
      while (j < text.size() && (hex ? std::isxdigit(static_cast<unsigned char>(text[j]))
                                     : std::isdigit(static_cast<unsigned char>(text[j])))) {
        ++j;
      }
      reference = j > digits && j < text.size() && text[j] == ';';
    } else if (j < text.size() && isNameStart(text[j])) {
      while (j < text.size() && isNameChar(text[j])) ++j;
      reference = j < text.size() && text[j] == ';';
    }
    if (!reference) out += "amp;";
  }
  return out;
}

std::string attributeText(xmlNode* node, const char* name) {
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  if (value == nullptr) return {};
  std::string text(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return text;
}

/// Width of a UTF-8 text in characters (continuation bytes do not count).
std::size_t displayWidth(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

std::string_view commandWord(ClientCommand command) { return kCommandWords[static_cast<std::size_t>(command)]; }

std::optional<ClientCommand> commandFromWord(std::string_view word) {
  for (std::size_t i = 0; i < kCommandWords.size(); ++i) {
    if (kCommandWords[i] == word) return static_cast<ClientCommand>(i);
  }
  return std::nullopt;
}

bool commandSendsDocument(ClientCommand command) {
  return command == ClientCommand::Set || command == ClientCommand::Put || command == ClientCommand::Dlr;
}

bool commandRepliesWithReport(ClientCommand command) {
  return command != ClientCommand::Set && command != ClientCommand::Dlr;
}

std::string checkField(std::string_view what, std::string_view value) {
  std::string name(what);
  if (value.empty()) return name + " is empty";
  for (char c : value) {
    auto u = static_cast<unsigned char>(c);
    if (c == ':') return name + " must not contain ':' (it separates the fields of the request)";
    if (u < 0x20 || u == 0x7F) return name + " must not contain control characters";
  }
  if (isSpace(value.front()) || isSpace(value.back())) return name + " must not begin or end with white space";
  if (what == "address") {
    in_addr addr{};
    if (::inet_pton(AF_INET, std::string(value).c_str(), &addr) != 1) {
      return "address '" + std::string(value) + "' is not a dotted IPv4 address";
    }
  } else if (what == "port") {
    unsigned port = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
    if (ec != std::errc() || end != value.data() + value.size() || port < 1 || port > 65535 ||
        !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return "port '" + std::string(value) + "' is not a number from 1 to 65535";
    }
  }
  return {};
}

std::string buildRequestLine(ClientCommand command, const RequestFields& fields, std::size_t documentLength,
                             std::string* error) {
  std::string line = "QVXML:";
  line += commandWord(command);
  auto add = [&](std::string_view what, const std::string& value) {
    if (!error->empty()) return;
    *error = checkField(what, value);
    line += ':';
    line += value;
  };
  error->clear();
  switch (command) {
    case ClientCommand::Search:
      break;
    case ClientCommand::Get:
    case ClientCommand::Upr:
      add("name", fields.name);
      add("address", fields.address);
      if (!fields.port.empty()) add("port", fields.port);
      break;
    case ClientCommand::Set:
    case ClientCommand::Dlr:
      line += ':' + std::to_string(documentLength);
      break;
    case ClientCommand::Put:
    case ClientCommand::Peek:
      add("name", fields.name);
      add("address", fields.address);
      add("port", fields.port);
      add("category", fields.category);
      if (command == ClientCommand::Put) line += ':' + std::to_string(documentLength);
      break;
  }
  if (error->empty() && line.size() > kMaxRequestLine) {
    *error = "the request line would be " + std::to_string(line.size()) + " characters long; the service reads at most " +
             std::to_string(kMaxRequestLine);
  }
  if (!error->empty()) return {};
  line += '\n';
  return line;
}

DocumentCheck checkDocument(std::string_view document) {
  DocumentCheck check;
  if (document.size() > 0x7fffffffu) {
    check.line = 0;
    check.message = "document too large";
    return check;
  }
  ParserContextPtr ctxt(xmlNewParserCtxt());
  if (!ctxt) {
    check.message = "out of memory";
    return check;
  }
  // No network, no DTD loading, no entity substitution: only the document's
  // own bytes are read.
  const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  DocPtr doc;
  {
    StructuredErrorScope scope(&check, recordFirstError);
    doc.reset(xmlCtxtReadMemory(ctxt.get(), document.data(), static_cast<int>(document.size()), nullptr, nullptr,
                                options));
  }
  check.wellFormed = doc != nullptr && ctxt->wellFormed != 0;
  if (check.wellFormed) {
    check.line = check.column = 0;
    check.message.clear();
  } else if (check.message.empty()) {
    check.message = "not well formed";
  }
  return check;
}

ReplyVerdict judgeReply(ClientCommand command, std::string_view reply) {
  ReplyVerdict verdict;
  if (reply.empty()) {
    verdict.reason = "the service closed the connection without a reply";
    return verdict;
  }
  std::vector<std::string_view> lines = splitLines(reply);
  if (isFailureLine(lines.front())) {
    verdict.reason = "the service answered with an error";
    return verdict;
  }
  if (commandRepliesWithReport(command)) {
    if (!startsWith(lines.front(), "<?xml")) {
      verdict.reason = "the service's reply is not a report";
      return verdict;
    }
    // The outermost element: the first tag that is no declaration, comment
    // or processing instruction.
    std::string_view rest = reply;
    std::string root;
    for (std::size_t at = rest.find('<'); at != std::string_view::npos; at = rest.find('<', at + 1)) {
      if (at + 1 < rest.size() && rest[at + 1] != '?' && rest[at + 1] != '!') {
        std::size_t end = rest.find_first_of(" \t\r\n/>", at + 1);
        root = std::string(rest.substr(at + 1, end == std::string_view::npos ? std::string_view::npos : end - at - 1));
        break;
      }
    }
    std::string closing = "</" + root + ">";
    std::string_view trimmed = trimRight(reply);
    bool complete = !root.empty() && trimmed.size() >= closing.size() &&
                    trimmed.compare(trimmed.size() - closing.size(), closing.size(), closing) == 0;
    if (!complete) {
      verdict.reason = "the service's report is incomplete (it does not end with " +
                       (root.empty() ? std::string("a closing tag") : closing) + ")";
      return verdict;
    }
    verdict.ok = true;
    return verdict;
  }
  // Status replies: the controller may write lines of its own before the
  // session's final line, and any of them may tell of a failure.
  bool success = false;
  for (std::string_view line : lines) {
    if (isFailureLine(line)) {
      verdict.reason = "the service answered with an error";
      return verdict;
    }
    if (command == ClientCommand::Set && startsWith(line, "OK - Download time: ")) success = true;
    if (command == ClientCommand::Dlr && line == "OK - Route table download successful") success = true;
  }
  if (!success) {
    verdict.reason = "the service's reply does not report success";
    return verdict;
  }
  verdict.ok = true;
  return verdict;
}

bool readSearchReport(std::string_view report, std::vector<GatewayRow>* rows) {
  rows->clear();
  if (report.size() > 0x7fffffffu) return false;
  // Recover from characters the service may leave unescaped in a name.
  const std::string text = escapeBareAmpersands(report);
  const int options = XML_PARSE_NONET | XML_PARSE_RECOVER | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  DocPtr doc;
  {
    StructuredErrorScope scope(nullptr, ignoreError);
    doc.reset(xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, options));
  }
  if (!doc) return false;
  xmlNode* root = xmlDocGetRootElement(doc.get());
  if (root == nullptr || xmlStrcmp(root->name, reinterpret_cast<const xmlChar*>("gateways")) != 0) return false;
  for (xmlNode* node = root->children; node != nullptr; node = node->next) {
    if (node->type != XML_ELEMENT_NODE || xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>("gateway")) != 0) {
      continue;
    }
    // Control characters become spaces: a name can neither move the
    // terminal's cursor nor break the table.
    rows->push_back(GatewayRow{logSafe(attributeText(node, "name")), logSafe(attributeText(node, "ip")),
                               logSafe(attributeText(node, "port")), logSafe(attributeText(node, "serial"))});
  }
  return true;
}

std::string formatGatewayTable(const std::vector<GatewayRow>& rows) {
  if (rows.empty()) return "No gateway found.\n";
  std::array<std::string, 4> heading = {"NAME", "IP", "PORT", "SERIAL"};
  std::array<std::size_t, 4> width{};
  for (std::size_t i = 0; i < 4; ++i) width[i] = heading[i].size();
  auto cells = [](const GatewayRow& row) { return std::array<const std::string*, 4>{&row.name, &row.ip, &row.port, &row.serial}; };
  for (const GatewayRow& row : rows) {
    auto c = cells(row);
    for (std::size_t i = 0; i < 4; ++i) width[i] = std::max(width[i], displayWidth(*c[i]));
  }
  std::string out;
  auto addLine = [&](const std::array<const std::string*, 4>& c) {
    std::string line;
    for (std::size_t i = 0; i < 4; ++i) {
      line += *c[i];
      if (i + 1 < 4) line.append(width[i] - displayWidth(*c[i]) + 2, ' ');
    }
    out += std::string(trimRight(line));
    out += '\n';
  };
  addLine({&heading[0], &heading[1], &heading[2], &heading[3]});
  for (const GatewayRow& row : rows) addLine(cells(row));
  return out;
}

}  // namespace cemi
