/// The client's side of the front-end protocol: the request lines of the
/// seven commands, the local well-formedness check of a document before it
/// is sent, the rules that tell a successful reply from a failed one, and the
/// readable table of a search report.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cemi {

enum class ClientCommand { Search, Get, Set, Put, Peek, Dlr, Upr };

/// The command word as the service expects it ("search", "get", ...).
std::string_view commandWord(ClientCommand command);
/// The command for a word, compared exactly; none for any other word.
std::optional<ClientCommand> commandFromWord(std::string_view word);
/// True for the commands that send a document behind the request line.
bool commandSendsDocument(ClientCommand command);
/// True for the commands whose successful reply is an XML report.
bool commandRepliesWithReport(ClientCommand command);

/// The service reads at most this many characters as the request line.
constexpr std::size_t kMaxRequestLine = 1023;

/// Fields of a request line; the ones a command does not use stay empty.
struct RequestFields {
  std::string name;      // gateway name
  std::string address;   // gateway IPv4 address, dotted
  std::string port;      // gateway port, decimal; may be empty for get and upr
  std::string category;  // category keyword of put and peek
};

/// Checks one field before it goes into a request line. The service splits
/// the line at ":" and trims white space around each token, so a field must
/// not be empty, hold a ":" or a control character, or begin or end with
/// white space. The address must be a dotted IPv4 address and the port a
/// decimal number from 1 to 65535. Returns an empty text when the field is
/// fine, otherwise what is wrong with it.
std::string checkField(std::string_view what, std::string_view value);

/// The request line of `command`, ending with its line feed, or an empty
/// text with `*error` set when a field cannot be sent or the line would be
/// longer than the service reads.
/// search: QVXML:search; get/upr: QVXML:get:NAME:IP[:PORT];
/// set/dlr: QVXML:set:LENGTH; put: QVXML:put:NAME:IP:PORT:CATEGORY:LENGTH;
/// peek: QVXML:peek:NAME:IP:PORT:CATEGORY.
std::string buildRequestLine(ClientCommand command, const RequestFields& fields, std::size_t documentLength,
                             std::string* error);

/// Outcome of the local check of a document.
struct DocumentCheck {
  bool wellFormed = false;
  int line = 0;         // of the first error, from 1
  int column = 0;       // of the first error, from 1 (0 when libxml2 gives none)
  std::string message;  // libxml2's text of the first error, without line end
};

/// Checks that `document` is well-formed XML, as the service's parser will
/// read it. Never loads anything from the network or from files: no DTD is
/// loaded and no entity is substituted.
DocumentCheck checkDocument(std::string_view document);

/// Whether a reply means success, and if not, why.
struct ReplyVerdict {
  bool ok = false;
  std::string reason;  // for a failure: one short sentence for standard error
};

/// Rules: an empty reply is a failure (the service closed without a word);
/// a reply with an "ERROR" or "FATAL ERROR" line or the line
/// "QVXML not well formed..." is a failure; `set` succeeds with an
/// "OK - Download time: " line and `dlr` with "OK - Route table download
/// successful"; the other commands succeed with a complete XML report
/// (beginning with the XML declaration and ending with the closing tag of
/// its outermost element). Anything else is an unexpected reply, a failure.
ReplyVerdict judgeReply(ClientCommand command, std::string_view reply);

/// One gateway of a search report, texts in UTF-8.
struct GatewayRow {
  std::string name, ip, port, serial;
};

/// Reads the `gateway` elements of a search report. Returns false when the
/// text is no `gateways` report.
bool readSearchReport(std::string_view report, std::vector<GatewayRow>* rows);

/// The rows as an aligned table with a heading; one line per gateway, or
/// "No gateway found." when there is none.
std::string formatGatewayTable(const std::vector<GatewayRow>& rows);

}  // namespace cemi
