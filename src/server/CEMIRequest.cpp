#include "CEMIRequest.h"

#include <sstream>

#include "CEMIControl.h"
#include "CEMIDocumentGuard.h"
#include "CEMIKeywords.h"
#include "CEMILog.h"
#include "CEMIScan.h"
#include "CEMIText.h"
#include "CEMIXmlParser.h"

namespace cemi {
namespace {

void writeLine(std::ostream& out, std::string_view text) {
  out << text << '\n';
  out.flush();
}

/// How a command's step leaves the request.
enum class Outcome {
  Replied,  // the step wrote its reply
  Failed,   // the operation failed: the command's failure line follows
  Ended,    // nothing follows (the parser has written what there is to say)
};

struct Command;

/// One request being served: its fields, its streams and its controller.
struct Request {
  const Command& command;
  const std::vector<std::string>& tokens;
  std::istream& in;    // the document, when one follows the line
  std::ostream& out;   // the replies
  CEMIControl& control;
  const CEMIRequestHooks& hooks;

  /// Field `index` of the request line (0 = "QVXML"), or null when the line does not have it.
  const char* field(std::size_t index) const { return index < tokens.size() ? tokens[index].c_str() : nullptr; }

  /// Reads the document, whose length field `index` announces, into the
  /// controller. False when the request ends here: the parser failed (it
  /// wrote its own line) or the document was not well formed (the parser
  /// wrote its line and the command's failure line follows).
  bool readDocument(std::size_t index);

  /// The category that field 5 names; KW_NONE when it names none.
  int category() const {
    const char* word = field(5);
    return word != nullptr ? lookupKeyword(word) : KW_NONE;
  }
};

Outcome get(Request& r) {
  if (!r.control.upload(&r.out)) return Outcome::Failed;
  r.control.writeConfigurationReport(r.out);
  return Outcome::Replied;
}

Outcome set(Request& r) {
  if (!r.readDocument(2)) return Outcome::Ended;
  if (!r.control.download(&r.out)) return Outcome::Failed;
  writeLine(r.out, std::string(reply::kDownloadTime) + r.control.timeStamp());
  return Outcome::Replied;
}

/// Whether two gateway addresses and ports name the same gateway.
bool sameGateway(const std::string& a, std::uint32_t aPort, const std::string& b, std::uint32_t bPort) {
  const auto keyA = gatewayKey(a, aPort);
  const auto keyB = gatewayKey(b, bPort);
  if (keyA && keyB) return *keyA == *keyB;
  return a == b && aPort == bPort;
}

Outcome put(Request& r) {
  const int code = r.category();
  if (code == KW_NONE) return Outcome::Failed;  // the document stays unread
  // The line addresses the gateway; the document may only name the same one.
  const std::string address = r.control.deviceAddress();
  const std::uint32_t port = r.control.devicePort();
  if (r.field(6) != nullptr && !r.readDocument(6)) return Outcome::Ended;
  if (!sameGateway(address, port, r.control.deviceAddress(), r.control.devicePort())) {
    QV_LOG(LOG_WARNING) << "put: the document names gateway " << logSafe(r.control.deviceAddress()) << ":"
                        << r.control.devicePort() << ", the request line " << logSafe(address) << ":" << port
                        << ". Nothing is written.";
    return Outcome::Failed;
  }
  if (!r.control.downloadCategory(code, &r.out)) return Outcome::Failed;
  r.control.writeCategoryReport(r.out, code);
  return Outcome::Replied;
}

Outcome peek(Request& r) {
  const int code = r.category();
  if (code == KW_NONE || !r.control.uploadCategory(code, &r.out)) return Outcome::Failed;
  r.control.writeCategoryReport(r.out, code);
  return Outcome::Replied;
}

Outcome dlr(Request& r) {
  if (!r.readDocument(2)) return Outcome::Ended;
  if (!r.control.downloadRouteTable(&r.out)) return Outcome::Failed;
  writeLine(r.out, reply::kRouteDownloadOk);
  return Outcome::Replied;
}

Outcome upr(Request& r) {
  if (!r.control.uploadRouteTable(&r.out)) return Outcome::Failed;
  r.control.writeRouteReport(r.out);
  return Outcome::Replied;
}

Outcome search(Request& r) {
  r.control.search(&r.out);  // the report tells of a failure itself
  return Outcome::Replied;
}

/// The commands of the protocol. An addressed command names the gateway in
/// fields 2 and 3 (and its port in field 4): without them nothing is served.
struct Command {
  const char* word;
  bool addressed;
  const char* failure;  // the reply line when the operation fails
  Outcome (*serve)(Request&);
};

constexpr Command kCommands[] = {
    {"get", true, reply::kUploadFails, get},
    {"set", false, reply::kDownloadFails, set},
    {"put", true, reply::kPropertyDownloadFails, put},
    {"peek", true, reply::kPropertyUploadFails, peek},
    {"dlr", false, reply::kRouteDownloadFails, dlr},
    {"upr", true, reply::kRouteUploadFails, upr},
    {"search", false, nullptr, search},
};

bool Request::readDocument(std::size_t index) {
  const char* field = this->field(index);
  const std::uint64_t length = scanLength(field != nullptr ? field : "");
  CEMIDocumentGuard guard(*in.rdbuf(), length);
  std::istream document(&guard);
  // What the parser says goes out only when the pre-scan passed the document.
  std::ostringstream said;
  const int result = CEMIXmlParser().parse(document, length, control, said);
  if (hooks.idle && hooks.idle()) return false;  // the client went idle: no reply
  if (guard.verdict() != CEMIDocumentScan::Fine) {
    QV_LOG(LOG_WARNING) << "QVXML refused: " << describe(guard.verdict()) << ". Nothing is sent to the device.";
    writeLine(out, command.failure);
    return false;
  }
  out << said.str();
  out.flush();
  if (result == CEMIXmlParser::Failed) return false;
  if (result == CEMIXmlParser::NotWellFormed) {
    writeLine(out, command.failure);
    return false;
  }
  return true;
}

}  // namespace

CEMIRequestLine readRequestLine(std::istream& in) {
  char buffer[kRequestLineSize] = {};
  in.getline(buffer, sizeof buffer);
  CEMIRequestLine line;
  // getline stops after 1023 characters without a line feed: the line is too long.
  if (in.fail() && !in.eof() && static_cast<std::size_t>(in.gcount()) == sizeof buffer - 1) {
    line.status = CEMIRequestLine::TooLong;
  }
  in.clear(in.rdstate() & ~std::ios::failbit);
  line.text = buffer;  // a NUL byte ends the line
  return line;
}

std::vector<std::string> splitRequestLine(std::string_view line) {
  std::vector<std::string> tokens;
  std::size_t start = 0;
  for (;;) {
    const auto colon = line.find(':', start);
    tokens.emplace_back(trim(line.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start)));
    if (colon == std::string_view::npos) break;
    start = line.find_first_not_of(':', colon);
    if (start == std::string_view::npos) {
      tokens.emplace_back();  // the line ends with a separator
      break;
    }
  }
  return tokens;
}

void handleRequest(const std::string& line, std::iostream& in, const ServiceSettings& settings,
                   const CEMIRequestHooks& hooks) {
  // Replies go through a stream of their own on the same buffer: a document
  // that ends early leaves the reading side at end-of-file, which must not
  // silence the reply.
  std::ostream out(in.rdbuf());
  const std::vector<std::string> tokens = splitRequestLine(line);
  if (tokens[0] != "QVXML") {
    QV_LOG(LOG_WARNING) << "Unknown request. Closing connection.";
    return;
  }
  const std::string word = tokens.size() > 1 ? tokens[1] : std::string();
  for (const Command& command : kCommands) {
    if (word != command.word) continue;
    ControlOptions options;
    options.serverIP = settings.serverIP;
    options.serverPort = settings.serverPort;
    options.stop = hooks.stop;
    options.client = hooks.client;
    CEMIControl control(options);
    Request request{command, tokens, in, out, control, hooks};
    if (command.addressed) {
      if (request.field(2) == nullptr || request.field(3) == nullptr) return;
      control.setConnection(request.field(2), request.field(3), request.field(4));
    }
    const Outcome outcome = command.serve(request);
    if (outcome == Outcome::Ended) return;
    if (outcome == Outcome::Failed) writeLine(out, command.failure);
    break;
  }
  out.flush();
}

}  // namespace cemi
