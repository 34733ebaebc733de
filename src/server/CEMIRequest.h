/// One front-end request: reading and splitting the request line, and the
/// dispatch of its command to the parser and one controller operation. Works
/// on any iostream; the session hands it its connection.
///
/// Request lines ("QVXML" ':' command ':' fields; runs of ':' separate once,
/// tokens are trimmed):
///   QVXML:get:name:address[:port]            -> configuration report
///   QVXML:set:length + document              -> download
///   QVXML:put:name:address:port:keyword[:length] [+ document] -> category download
///   QVXML:peek:name:address:port:keyword     -> category report
///   QVXML:dlr:length + document              -> route table download
///   QVXML:upr:name:address[:port]            -> route report
///   QVXML:search                             -> search report
#pragma once

#include <cstddef>
#include <functional>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "CEMIControl.h"
#include "ServiceSettings.h"

namespace cemi {

/// The reply lines of the protocol (each is sent followed by a line feed).
namespace reply {
constexpr const char* kDownloadTime = "OK - Download time: ";  // followed by the time stamp
constexpr const char* kDownloadFails = "ERROR: DOWNLOAD FAILS";
constexpr const char* kUploadFails = "ERROR: UPLOAD FAILS";
constexpr const char* kPropertyDownloadFails = "ERROR: PROPERTY DOWNLOAD FAILS";
constexpr const char* kPropertyUploadFails = "ERROR: PROPERTY UPLOAD FAILS";
constexpr const char* kRouteDownloadOk = "OK - Route table download successful";
constexpr const char* kRouteDownloadFails = "ERROR: WRITING ROUTE TABLE FAILS";
constexpr const char* kRouteUploadFails = "ERROR: ROUTE TABLE UPLOAD FAILS";
}  // namespace reply

constexpr std::size_t kRequestLineSize = 1024;  // a request line holds at most 1023 characters

struct CEMIRequestLine {
  enum Status { Complete, TooLong };
  Status status = Complete;
  std::string text;  // up to the first line feed (not included) or NUL byte
};

/// Reads the request line: the characters before the first line feed, at most
/// 1023 of them. A line with 1024 characters or more is TooLong (its first
/// 1023 characters have been consumed). A stream that ends first gives what
/// was read.
CEMIRequestLine readRequestLine(std::istream& in);

/// Splits at ':' (a run of colons is one separator) and trims white space
/// from each token. A leading or trailing colon gives an empty first or last
/// token; an empty line gives one empty token.
std::vector<std::string> splitRequestLine(std::string_view line);

/// What a request learns of its connection and of the service beyond the stream.
struct CEMIRequestHooks {
  /// Whether the client went idle: its stream ended for that reason, and the
  /// request ends without a reply (empty: never).
  std::function<bool()> idle;
  /// The state of the client (empty: always present); see ControlOptions.
  std::function<CEMIClientState()> client;
  /// The service's stop (null: never stops); must outlive the request.
  CEMIServiceStop* stop = nullptr;
};

/// Serves one request whose line has been read: dispatches on the command,
/// reads the document that follows (if any) from `stream`, runs one controller
/// operation against the Zent server in `settings` and writes the reply lines
/// or report to `stream`. Writes nothing for a line that is not a request
/// (logs a warning) or a command without its fields. A document is refused
/// with the command's failure line, before the XML library sees the tag, when
/// a start tag is too long or carries too many attributes (CEMIDocumentGuard);
/// a put whose document names another gateway than its line is refused too.
void handleRequest(const std::string& line, std::iostream& stream, const ServiceSettings& settings,
                   const CEMIRequestHooks& hooks = {});

}  // namespace cemi
