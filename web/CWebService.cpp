#include "CWebService.h"

#include <string_view>

namespace cemi {
namespace {

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) out.push_back(line);
    start = end + 1;
  }
  return out;
}

std::string secondsText(int milliseconds) {
  return milliseconds % 1000 == 0 ? std::to_string(milliseconds / 1000) + " s" : std::to_string(milliseconds) + " ms";
}

/// The controller waits this long for each answer of a gateway.
constexpr const char* kDeviceWait = "20 s";

/// Words for the lines the controller writes before the session's own line.
std::string detailLine(const std::string& line) {
  struct Known {
    const char* line;
    const char* words;
  };
  static const Known kKnown[] = {
      {"ERROR: cannot connect device.",
       "The gateway did not answer within 20 s: no device session could be opened. Is it switched on and reachable "
       "from the Zent server?"},
      {"ERROR: Scenes constraint violation. Download abort.",
       "The configuration has more scene parts than the gateway takes; nothing was written."},
      {"ERROR: Schedules constraint violation. Download abort.",
       "The configuration has more schedules than the gateway takes; nothing was written."},
      {"ERROR: Events constraint violation. Download abort.",
       "The configuration has more events than the gateway takes; nothing was written."},
      {"ERROR: Logic-modules constraint violation. Download abort.",
       "The configuration has more logic modules than the gateway takes; nothing was written."},
      {"ERROR: Calendar constraint violation. Download abort.",
       "The configuration has more calendar entries than the gateway takes; nothing was written."},
      {"Device configuration does not match object types. Aborting...",
       "The configuration's object types differ from the gateway's own objects; nothing was written."},
      {"Writing location items failed. Aborting...",
       "The gateway did not take the time and location settings; the write stopped there (what came before was "
       "written)."},
      {"QVXML not well formed...", "The service found the document not well formed; nothing was written."},
      {"FATAL ERROR: Couldn't process QVXML",
       "The service could not process the document (a value is out of its range); nothing was written."},
  };
  for (const Known& known : kKnown) {
    if (line == known.line) return known.words;
  }
  if (startsWith(line, "ERROR: cannot retrieve ") && line.size() > 24) {
    const std::string what = line.substr(23, line.size() - 24);
    return "The gateway did not give its " + what + " (it did not answer within " + kDeviceWait + " or refused).";
  }
  if (startsWith(line, "Cannot write ") && line.find(". Aborting...") != std::string::npos) {
    const std::string what = line.substr(13, line.find(". Aborting...") - 13);
    return "The gateway did not take the " + what + "; the write stopped there (what came before was written).";
  }
  return {};
}

}  // namespace

std::string endpointText(const ClientEndpoint& endpoint) {
  const std::string host = endpoint.host.find(':') != std::string::npos ? "[" + endpoint.host + "]" : endpoint.host;
  return host + ":" + std::to_string(endpoint.port);
}

std::string plainFailure(ClientCommand command, const std::string& reply, const std::string& server) {
  if (reply.empty()) return "The service at " + server + " closed the connection without a reply.";
  for (const std::string& line : lines(reply)) {
    if (std::string words = detailLine(line); !words.empty()) return words;
  }
  const std::string wait = std::string(" (it did not answer within ") + kDeviceWait + " or refused)";
  for (const std::string& line : lines(reply)) {
    if (line == "ERROR: DOWNLOAD FAILS") {
      return std::string("The gateway did not answer within ") + kDeviceWait + "; the configuration was not written.";
    }
    if (line == "ERROR: UPLOAD FAILS") return "The gateway's configuration could not be read" + wait + ".";
    if (line == "ERROR: PROPERTY DOWNLOAD FAILS") return "The gateway did not take the schedules" + wait + ".";
    if (line == "ERROR: PROPERTY UPLOAD FAILS") return "The gateway's schedules could not be read" + wait + ".";
    if (line == "ERROR: WRITING ROUTE TABLE FAILS") return "The gateway did not take the route table" + wait + ".";
    if (line == "ERROR: ROUTE TABLE UPLOAD FAILS") return "The gateway's route table could not be read" + wait + ".";
  }
  const ReplyVerdict verdict = judgeReply(command, reply);
  std::string reason = verdict.reason.empty() ? "the service's reply was not understood" : verdict.reason;
  reason[0] = static_cast<char>(reason[0] >= 'a' && reason[0] <= 'z' ? reason[0] - 'a' + 'A' : reason[0]);
  return reason + ".";
}

ServiceOutcome runServiceCommand(const ClientOptions& options, ClientCommand command, const RequestFields& fields,
                                 const std::string& document) {
  ServiceOutcome outcome;
  std::string error;
  std::string request = buildRequestLine(command, fields, document.size(), &error);
  if (request.empty()) {
    outcome.reached = true;
    outcome.message = "The request cannot be sent: " + error + ".";
    return outcome;
  }
  request += document;
  const Exchange ex = exchangeRequest(options, request);
  const std::string server = endpointText(options.server);
  switch (ex.result) {
    case EX_RESOLVE:
      outcome.message = "The service at " + server + " cannot be reached: its host name cannot be resolved (" +
                        ex.detail + ").";
      return outcome;
    case EX_CONNECT:
      outcome.message = "The service at " + server + " cannot be reached: " + ex.detail + ". Is qveibnetipd running?";
      return outcome;
    case EX_CONNECT_TIMEOUT:
      outcome.message = "The service at " + server + " cannot be reached: no connection within " +
                        secondsText(options.connectTimeoutMs) + ".";
      return outcome;
    case EX_TIMEOUT:
      outcome.message = "The service at " + server + " did not answer within " + secondsText(options.replyTimeoutMs) + ".";
      return outcome;
    case EX_TOO_LARGE:
      outcome.message = "The service's reply is larger than " + std::to_string(options.maxReplyBytes >> 20) + " MiB.";
      return outcome;
    default:
      break;
  }
  outcome.reached = true;
  outcome.reply = ex.reply;
  const ReplyVerdict verdict = judgeReply(command, ex.reply);
  outcome.ok = verdict.ok;
  if (!verdict.ok) outcome.message = plainFailure(command, ex.reply, server);
  return outcome;
}

}  // namespace cemi
