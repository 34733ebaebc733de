#include "CEMIRequest.h"

#include "CEMIControl.h"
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

/// Field `index` of the request (0 = "QVXML"), or null when the line does not have it.
const char* field(const std::vector<std::string>& tokens, std::size_t index) {
  return index < tokens.size() ? tokens[index].c_str() : nullptr;
}

/// Reads the announced document into `control`. Returns false when the
/// request ends here: the parser failed (it wrote its own line) or the
/// document was not well formed (the parser wrote its line; `failure` follows).
bool readDocument(std::istream& in, std::ostream& out, std::uint32_t length, CEMIControl& control,
                  const char* failure) {
  const int result = CEMIXmlParser().parse(in, length, control, out);
  out.flush();
  if (result == CEMIXmlParser::Failed) return false;
  if (result == CEMIXmlParser::NotWellFormed) {
    writeLine(out, failure);
    return false;
  }
  return true;
}

int categoryCode(const char* word) { return word != nullptr ? lookupKeyword(word) : KW_NONE; }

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

void handleRequest(const std::string& line, std::iostream& in, const ServiceSettings& settings) {
  // Replies go through a stream of their own on the same buffer: a document
  // that ends early leaves the reading side at end-of-file, which must not
  // silence the reply.
  std::ostream stream(in.rdbuf());
  const std::vector<std::string> tokens = splitRequestLine(line);
  if (tokens[0] != "QVXML") {
    QV_LOG(LOG_WARNING) << "Unknown request. Closing connection.";
    return;
  }
  const std::string command = tokens.size() > 1 ? tokens[1] : std::string();
  const char* name = field(tokens, 2);
  const char* address = field(tokens, 3);
  const char* port = field(tokens, 4);

  CEMIControl control(ControlOptions{settings.serverIP, settings.serverPort});
  if (command == "get") {
    if (name == nullptr || address == nullptr) return;
    control.setConnection(name, address, port);
    if (control.upload(&stream))
      control.writeConfigurationReport(stream);
    else
      writeLine(stream, reply::kUploadFails);
  } else if (command == "set") {
    if (!readDocument(in, stream, scanLength(name != nullptr ? name : ""), control, reply::kDownloadFails)) return;
    if (control.download(&stream))
      writeLine(stream, std::string(reply::kDownloadTime) + control.timeStamp());
    else
      writeLine(stream, reply::kDownloadFails);
  } else if (command == "put") {
    if (name == nullptr || address == nullptr) return;
    control.setConnection(name, address, port);
    const int code = categoryCode(field(tokens, 5));
    if (code != KW_NONE) {
      if (const char* length = field(tokens, 6); length != nullptr) {
        if (!readDocument(in, stream, scanLength(length), control, reply::kPropertyDownloadFails)) return;
      }
    }
    if (code != KW_NONE && control.downloadCategory(code, &stream))
      control.writeCategoryReport(stream, code);
    else
      writeLine(stream, reply::kPropertyDownloadFails);
  } else if (command == "peek") {
    if (name == nullptr || address == nullptr) return;
    control.setConnection(name, address, port);
    const int code = categoryCode(field(tokens, 5));
    if (code != KW_NONE && control.uploadCategory(code, &stream))
      control.writeCategoryReport(stream, code);
    else
      writeLine(stream, reply::kPropertyUploadFails);
  } else if (command == "dlr") {
    if (!readDocument(in, stream, scanLength(name != nullptr ? name : ""), control, reply::kRouteDownloadFails)) return;
    if (control.downloadRouteTable(&stream))
      writeLine(stream, reply::kRouteDownloadOk);
    else
      writeLine(stream, reply::kRouteDownloadFails);
  } else if (command == "upr") {
    if (name == nullptr || address == nullptr) return;
    control.setConnection(name, address, port);
    if (control.uploadRouteTable(&stream))
      control.writeRouteReport(stream);
    else
      writeLine(stream, reply::kRouteUploadFails);
  } else if (command == "search") {
    control.search(&stream);
  }
  stream.flush();
}

}  // namespace cemi
