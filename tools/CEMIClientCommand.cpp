#include "CEMIClientCommand.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <optional>
#include <utility>
#include <vector>
#include <ostream>

#include "CEMIClient.h"
#include "CEMIClientRequest.h"
#include "CEMIDescriptor.h"

#ifndef QV_VERSION
#define QV_VERSION "0"
#endif

namespace cemi {

namespace {

constexpr std::size_t kMaxDocumentBytes = 64u << 20;
constexpr double kDefaultReplyTimeoutSeconds = 600;
constexpr double kDefaultConnectTimeoutSeconds = 10;
constexpr double kMaxTimeoutSeconds = 86400;

constexpr const char* kMainHelp =
    "Usage: qvxml [OPTIONS] COMMAND [ARGUMENTS]\n"
    "\n"
    "Talks to the KNX gateway configuration service (qveibnetipd): one request\n"
    "per call, the service's reply shown as it was sent.\n"
    "\n"
    "Commands:\n"
    "  search [--xml]                  list the gateways the service finds\n"
    "  get NAME IP [PORT] [-o FILE]    read a gateway's whole configuration\n"
    "  set FILE                        write a whole configuration to its gateway\n"
    "  put NAME IP PORT CATEGORY FILE  write one category (schedules) to a gateway\n"
    "  peek NAME IP PORT CATEGORY [-o FILE]\n"
    "                                  read one category (schedules) from a gateway\n"
    "  dlr FILE                        write a route table to its gateway\n"
    "  upr NAME IP [PORT] [-o FILE]    read a gateway's route table\n"
    "  help [COMMAND]                  this text, or the help of one command\n"
    "\n"
    "Options (before or after the command):\n"
    "  --server HOST:PORT         the service's address (default 127.0.0.1:3012)\n"
    "  --timeout SECONDS          the longest the service may stay silent\n"
    "                             (default 600: reading or writing a large\n"
    "                             configuration takes minutes on real hardware)\n"
    "  --connect-timeout SECONDS  the longest to wait for the connection (default 10)\n"
    "  -h, --help                 show help; after a command, that command's help\n"
    "  --version                  show the version\n"
    "\n"
    "A FILE of \"-\" is standard input. Documents are checked locally before they\n"
    "are sent; an error is reported with its line and column and nothing is sent.\n"
    "\n"
    "Exit status: 0 success; 1 the service answered with an error or a failure,\n"
    "or closed the connection without a reply; 2 usage error, unreadable or\n"
    "malformed document, or the service could not be reached or did not answer\n"
    "within the time-out.\n";

struct CommandHelp {
  ClientCommand command;
  const char* text;
};

constexpr CommandHelp kCommandHelp[] = {
    {ClientCommand::Search,
     "Usage: qvxml search [--xml]\n"
     "\n"
     "Asks the service to search the network for gateways and shows those found\n"
     "as a table (NAME, IP, PORT, SERIAL). The service searches for up to 30 s.\n"
     "\n"
     "  --xml   show the service's report exactly as it was sent\n"},
    {ClientCommand::Get,
     "Usage: qvxml get NAME IP [PORT] [-o FILE]\n"
     "\n"
     "Reads the whole configuration of the gateway NAME at IP and PORT (3671\n"
     "when absent) and shows the service's report. The report can be edited and\n"
     "written back with 'qvxml set FILE'.\n"
     "\n"
     "  -o, --output FILE   write the report to FILE instead of standard output;\n"
     "                      FILE is replaced only when the read succeeded\n"},
    {ClientCommand::Set,
     "Usage: qvxml set FILE\n"
     "\n"
     "Writes the configuration document FILE to the gateway that its outermost\n"
     "element names (attributes name, ip and port) and shows the service's\n"
     "answer, \"OK - Download time: ...\" on success.\n"},
    {ClientCommand::Put,
     "Usage: qvxml put NAME IP PORT CATEGORY FILE\n"
     "\n"
     "Writes one category of the document FILE to the gateway NAME at IP:PORT\n"
     "and shows the service's category report. The category that the gateway\n"
     "takes this way is \"schedules\"; FILE is a complete document whose\n"
     "schedules section is sent.\n"},
    {ClientCommand::Peek,
     "Usage: qvxml peek NAME IP PORT CATEGORY [-o FILE]\n"
     "\n"
     "Reads one category from the gateway NAME at IP:PORT and shows the\n"
     "service's category report. The category that the gateway gives this way is\n"
     "\"schedules\".\n"
     "\n"
     "  -o, --output FILE   write the report to FILE instead of standard output\n"},
    {ClientCommand::Dlr,
     "Usage: qvxml dlr FILE\n"
     "\n"
     "Writes the route table (group filter) of the document FILE to the gateway\n"
     "that its outermost element names, and shows the service's answer,\n"
     "\"OK - Route table download successful\" on success.\n"},
    {ClientCommand::Upr,
     "Usage: qvxml upr NAME IP [PORT] [-o FILE]\n"
     "\n"
     "Reads the route table of the gateway NAME at IP and PORT (3671 when absent)\n"
     "and shows the service's report.\n"
     "\n"
     "  -o, --output FILE   write the report to FILE instead of standard output;\n"
     "                      FILE is replaced only when the read succeeded\n"},
};

constexpr const char* kCommonOptionsHelp =
    "\n"
    "Options: --server HOST:PORT (default 127.0.0.1:3012), --timeout SECONDS\n"
    "(default 600), --connect-timeout SECONDS (default 10). See 'qvxml --help'.\n";

const char* commandHelp(ClientCommand command) {
  for (const CommandHelp& h : kCommandHelp) {
    if (h.command == command) return h.text;
  }
  return kMainHelp;
}

/// What the command line asked for.
struct Invocation {
  ClientOptions options;
  bool help = false;
  bool version = false;
  bool xml = false;
  std::optional<std::string> output;
  std::vector<std::string> positional;
  ClientCommand command = ClientCommand::Search;  // once the command word has been read

  /// Whether the reply goes to a file rather than to standard output.
  bool toFile() const { return output && *output != "-"; }
};

bool parseSeconds(const std::string& text, int* milliseconds) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  double seconds = std::strtod(text.c_str(), &end);
  if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(seconds) || seconds <= 0 ||
      seconds > kMaxTimeoutSeconds) {
    return false;
  }
  *milliseconds = static_cast<int>(std::ceil(seconds * 1000));
  return true;
}

/// HOST:PORT, [IPV6]:PORT, or HOST alone (port 3012).
bool parseServer(const std::string& text, ClientEndpoint* endpoint) {
  std::string host = text;
  std::string port;
  if (!text.empty() && text.front() == '[') {
    std::size_t close = text.find(']');
    if (close == std::string::npos) return false;
    host = text.substr(1, close - 1);
    if (close + 1 < text.size()) {
      if (text[close + 1] != ':') return false;
      port = text.substr(close + 2);
      if (port.empty()) return false;
    }
  } else if (std::size_t colon = text.rfind(':'); colon != std::string::npos) {
    if (text.find(':') != colon) return false;  // an IPv6 address needs brackets
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (port.empty()) return false;
  }
  if (host.empty()) return false;
  unsigned value = 3012;
  if (!port.empty()) {
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc() || end != port.data() + port.size() || value < 1 || value > 65535) return false;
  }
  endpoint->host = host;
  endpoint->port = static_cast<std::uint16_t>(value);
  return true;
}

std::string serverText(const ClientEndpoint& server) {
  std::string host = server.host.find(':') != std::string::npos ? "[" + server.host + "]" : server.host;
  return host + ":" + std::to_string(server.port);
}

std::string secondsText(int milliseconds) {
  if (milliseconds % 1000 == 0) return std::to_string(milliseconds / 1000) + " s";
  return std::to_string(milliseconds) + " ms";
}

/// Returns an empty text, or what is wrong with the command line.
std::string parseArguments(const std::vector<std::string>& args, Invocation* inv) {
  inv->options.replyTimeoutMs = static_cast<int>(kDefaultReplyTimeoutSeconds * 1000);
  inv->options.connectTimeoutMs = static_cast<int>(kDefaultConnectTimeoutSeconds * 1000);
  bool onlyPositional = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (onlyPositional || arg == "-" || arg.empty() || arg[0] != '-') {
      inv->positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      onlyPositional = true;
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      inv->help = true;
      continue;
    }
    if (arg == "--version") {
      inv->version = true;
      continue;
    }
    if (arg == "--xml") {
      inv->xml = true;
      continue;
    }
    // Options with a value: "--name VALUE" or "--name=VALUE".
    std::string name = arg;
    std::optional<std::string> value;
    if (std::size_t eq = arg.find('='); eq != std::string::npos && arg.compare(0, 2, "--") == 0) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    bool takesValue =
        name == "-o" || name == "--output" || name == "--server" || name == "--timeout" || name == "--connect-timeout";
    if (!takesValue) return "unknown option '" + arg + "'";
    if (!value) {
      if (i + 1 >= args.size()) return "option '" + name + "' needs a value";
      value = args[++i];
    }
    if (name == "-o" || name == "--output") {
      if (value->empty()) return "option '" + name + "' needs a file name";
      inv->output = *value;
    } else if (name == "--server") {
      if (!parseServer(*value, &inv->options.server)) {
        return "--server '" + *value + "' is not HOST:PORT with a port from 1 to 65535";
      }
    } else if (name == "--timeout") {
      if (!parseSeconds(*value, &inv->options.replyTimeoutMs)) {
        return "--timeout '" + *value + "' is not a number of seconds above 0 and at most 86400";
      }
    } else {
      if (!parseSeconds(*value, &inv->options.connectTimeoutMs)) {
        return "--connect-timeout '" + *value + "' is not a number of seconds above 0 and at most 86400";
      }
    }
  }
  return {};
}

/// Reads a whole document from a file, or from `in` for "-".
bool readDocument(const std::string& path, std::istream& in, std::string* document, std::string* error) {
  document->clear();
  if (path == "-") {
    char buffer[8192];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
      document->append(buffer, static_cast<std::size_t>(in.gcount()));
      if (document->size() > kMaxDocumentBytes) {
        *error = "the document on standard input is larger than 64 MiB";
        return false;
      }
    }
    if (in.bad()) {
      *error = "cannot read standard input";
      return false;
    }
    return true;
  }
  CEMIDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    *error = "cannot open '" + path + "': " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode)) {
    *error = "'" + path + "' is a directory";
    return false;
  }
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n > 0) {
      document->append(buffer, static_cast<std::size_t>(n));
      if (document->size() > kMaxDocumentBytes) {
        *error = "'" + path + "' is larger than 64 MiB";
        return false;
      }
      continue;
    }
    if (n == 0) return true;
    if (errno == EINTR) continue;
    *error = "cannot read '" + path + "': " + std::strerror(errno);
    return false;
  }
}

/// A file that is written whole or not at all: the data go to a temporary
/// file beside the target, which replaces the target once it is complete.
/// The temporary file exists only while commit runs, so an interrupted wait
/// for the service leaves nothing behind.
class CEMIOutputFile {
 public:
  explicit CEMIOutputFile(std::string path) : path_(std::move(path)) {}
  ~CEMIOutputFile() { discard(); }
  CEMIOutputFile(const CEMIOutputFile&) = delete;
  CEMIOutputFile& operator=(const CEMIOutputFile&) = delete;

  /// Whether a file can be created beside the target (tried and removed).
  bool check(std::string* error) {
    if (!create(error)) return false;
    discard();
    return true;
  }

  bool commit(std::string_view data, std::string* error) {
    if (!create(error)) return false;
    std::size_t done = 0;
    while (done < data.size()) {
      ssize_t n = ::write(fd_.get(), data.data() + done, data.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return failed(error);
      done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd_.get()) != 0 || ::close(fd_.release()) != 0 || ::rename(tempPath_.c_str(), path_.c_str()) != 0) {
      return failed(error);
    }
    tempPath_.clear();
    return true;
  }

 private:
  bool create(std::string* error) {
    std::string pattern = path_ + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd_.reset(::mkostemp(name.data(), O_CLOEXEC));
    if (fd_.get() < 0) return failed(error);
    tempPath_ = name.data();
    mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(fd_.get(), 0666 & ~mask) != 0) return failed(error);
    return true;
  }

  bool failed(std::string* error) {
    *error = "cannot write '" + path_ + "': " + std::strerror(errno);
    discard();
    return false;
  }

  void discard() {
    fd_.reset();
    if (!tempPath_.empty()) ::unlink(tempPath_.c_str());
    tempPath_.clear();
  }

  std::string path_;
  std::string tempPath_;  // the temporary file while one exists
  CEMIDescriptor fd_;     // open on the temporary file
};

int usageError(std::ostream& err, const std::string& message, std::optional<ClientCommand> command = std::nullopt) {
  err << "qvxml: " << message << "\n";
  if (command) {
    err << "Try 'qvxml " << commandWord(*command) << " --help'.\n";
  } else {
    err << "Try 'qvxml --help'.\n";
  }
  return QVXML_EXIT_USAGE;
}

/// Positional arguments after the command word that each command takes.
struct Arity {
  std::size_t min, max;
};

Arity arityOf(ClientCommand command) {
  switch (command) {
    case ClientCommand::Search: return {0, 0};
    case ClientCommand::Get: return {2, 3};
    case ClientCommand::Upr: return {2, 3};
    case ClientCommand::Set: return {1, 1};
    case ClientCommand::Dlr: return {1, 1};
    case ClientCommand::Put: return {5, 5};
    case ClientCommand::Peek: return {4, 4};
  }
  return {0, 0};
}

std::string usageLine(ClientCommand command) {
  std::string text = commandHelp(command);
  return text.substr(0, text.find('\n'));
}

/// "qvxml: get failed: " and so on: the start of a failure message.
std::string failedPrefix(ClientCommand command) {
  return "qvxml: " + std::string(commandWord(command)) + " failed: ";
}

// ---- the four steps of a run: command line, request, exchange, report ----

/// Reads the command line into `inv`. Returns the exit code when the run
/// ends here (a usage error, help or the version shown), nothing when
/// `inv.command` is to be sent.
std::optional<int> parseCommandLine(const std::vector<std::string>& args, Invocation& inv, std::ostream& out,
                                    std::ostream& err) {
  if (std::string problem = parseArguments(args, &inv); !problem.empty()) {
    std::optional<ClientCommand> command;
    if (!inv.positional.empty()) command = commandFromWord(inv.positional.front());
    return usageError(err, problem, command);
  }
  if (inv.version) {
    out << "qvxml " << QV_VERSION << "\n";
    return QVXML_EXIT_OK;
  }
  if (inv.positional.empty()) {
    if (inv.help) {
      out << kMainHelp;
      return QVXML_EXIT_OK;
    }
    return usageError(err, "no command given");
  }
  const std::string& word = inv.positional.front();
  if (word == "help") {
    if (inv.positional.size() == 1) {
      out << kMainHelp;
      return QVXML_EXIT_OK;
    }
    std::optional<ClientCommand> topic = commandFromWord(inv.positional[1]);
    if (!topic || inv.positional.size() > 2) return usageError(err, "no help for '" + inv.positional[1] + "'");
    out << commandHelp(*topic) << kCommonOptionsHelp;
    return QVXML_EXIT_OK;
  }
  std::optional<ClientCommand> found = commandFromWord(word);
  if (!found) return usageError(err, "unknown command '" + word + "'");
  const ClientCommand command = inv.command = *found;
  if (inv.help) {
    out << commandHelp(command) << kCommonOptionsHelp;
    return QVXML_EXIT_OK;
  }
  if (inv.xml && command != ClientCommand::Search) {
    return usageError(err, "--xml belongs to the search command", command);
  }
  if (inv.output && command != ClientCommand::Get && command != ClientCommand::Upr && command != ClientCommand::Peek) {
    return usageError(err, "-o belongs to the get, upr and peek commands", command);
  }
  const std::size_t given = inv.positional.size() - 1;
  const Arity arity = arityOf(command);
  if (given < arity.min || given > arity.max) {
    return usageError(err, std::string(given < arity.min ? "missing" : "too many") + " arguments\n" + usageLine(command),
                      command);
  }
  return std::nullopt;
}

/// Builds the request of `inv.command` (the line, then the document) into
/// `request`. Returns the exit code when it cannot be sent: a field the line
/// cannot carry, or a document that cannot be read or is not well formed.
std::optional<int> buildRequest(const Invocation& inv, std::istream& in, std::ostream& err, std::string& request) {
  const ClientCommand command = inv.command;
  const std::vector<std::string> a(inv.positional.begin() + 1, inv.positional.end());
  RequestFields fields;
  std::string documentPath;
  switch (command) {
    case ClientCommand::Search:
      break;
    case ClientCommand::Get:
    case ClientCommand::Upr:
      fields.name = a[0];
      fields.address = a[1];
      if (a.size() > 2) fields.port = a[2];
      break;
    case ClientCommand::Set:
    case ClientCommand::Dlr:
      documentPath = a[0];
      break;
    case ClientCommand::Put:
      fields = {a[0], a[1], a[2], a[3]};
      documentPath = a[4];
      break;
    case ClientCommand::Peek:
      fields = {a[0], a[1], a[2], a[3]};
      break;
  }
  std::string document;
  if (commandSendsDocument(command)) {
    std::string error;
    if (!readDocument(documentPath, in, &document, &error)) return usageError(err, error, command);
    DocumentCheck check = checkDocument(document);
    if (!check.wellFormed) {
      std::string where = documentPath == "-" ? "<stdin>" : documentPath;
      err << where << ":" << check.line;
      if (check.column > 0) err << ":" << check.column;
      err << ": error: " << check.message << "\n"
          << "qvxml: the document is not well formed (line " << check.line;
      if (check.column > 0) err << ", column " << check.column;
      err << "); nothing was sent.\n";
      return QVXML_EXIT_USAGE;
    }
  }
  std::string error;
  request = buildRequestLine(command, fields, document.size(), &error);
  if (request.empty()) return usageError(err, error, command);
  request += document;
  return std::nullopt;
}

/// Tells of an exchange that brought no reply to judge (the service could
/// not be reached, stayed silent or sent too much) and returns the exit
/// code; nothing when the reply is there.
std::optional<int> reportTransportFailure(const Invocation& inv, const Exchange& ex, std::ostream& err) {
  const std::string server = serverText(inv.options.server);
  switch (ex.result) {
    case EX_RESOLVE:
      err << "qvxml: cannot reach the service at " << server << ": cannot resolve '" << inv.options.server.host
          << "': " << ex.detail << "\n";
      return QVXML_EXIT_USAGE;
    case EX_CONNECT:
      err << "qvxml: cannot reach the service at " << server << ": " << ex.detail
          << " (is qveibnetipd running? see --server)\n";
      return QVXML_EXIT_USAGE;
    case EX_CONNECT_TIMEOUT:
      err << "qvxml: cannot reach the service at " << server << ": no connection within "
          << secondsText(inv.options.connectTimeoutMs) << " (see --connect-timeout)\n";
      return QVXML_EXIT_USAGE;
    case EX_TIMEOUT:
      err.write(ex.reply.data(), static_cast<std::streamsize>(ex.reply.size()));
      if (!ex.reply.empty() && ex.reply.back() != '\n') err << "\n";
      err << "qvxml: the service at " << server << " did not answer within " << secondsText(inv.options.replyTimeoutMs)
          << " (see --timeout)\n";
      return QVXML_EXIT_USAGE;
    case EX_TOO_LARGE:
      err << failedPrefix(inv.command) << "the service's reply is larger than " << (inv.options.maxReplyBytes >> 20)
          << " MiB\n";
      return QVXML_EXIT_FAILED;
    default:
      return std::nullopt;
  }
}

/// Shows the service's reply: a failed one on `err`, a successful one on
/// `out`, as a table (search) or in the output file. Returns the exit code.
int reportReply(const Invocation& inv, const Exchange& ex, CEMIOutputFile& outputFile, std::ostream& out,
                std::ostream& err) {
  ReplyVerdict verdict = judgeReply(inv.command, ex.reply);
  if (!verdict.ok) {
    err.write(ex.reply.data(), static_cast<std::streamsize>(ex.reply.size()));
    if (!ex.reply.empty() && ex.reply.back() != '\n') err << "\n";
    err << failedPrefix(inv.command) << verdict.reason;
    if (ex.result == EX_RESET && !ex.detail.empty()) err << " (" << ex.detail << ")";
    err << "\n";
    return QVXML_EXIT_FAILED;
  }
  if (inv.command == ClientCommand::Search && !inv.xml) {
    std::vector<GatewayRow> rows;
    if (readSearchReport(ex.reply, &rows)) {
      out << formatGatewayTable(rows);
      return QVXML_EXIT_OK;
    }
    err << "qvxml: the search report cannot be read as a table; here it is as sent\n";
  }
  if (inv.toFile()) {
    std::string error;
    if (!outputFile.commit(ex.reply, &error)) {
      err << "qvxml: " << error << "\n";
      return QVXML_EXIT_USAGE;
    }
    return QVXML_EXIT_OK;
  }
  out.write(ex.reply.data(), static_cast<std::streamsize>(ex.reply.size()));
  out.flush();
  return out ? QVXML_EXIT_OK : QVXML_EXIT_USAGE;
}

}  // namespace

int runClient(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err) {
  Invocation inv;
  if (const auto done = parseCommandLine(args, inv, out, err)) return *done;
  std::string request;
  if (const auto failed = buildRequest(inv, in, err, request)) return *failed;
  // The output file must be writable before anything is sent.
  CEMIOutputFile outputFile(inv.toFile() ? *inv.output : std::string());
  if (std::string error; inv.toFile() && !outputFile.check(&error)) return usageError(err, error, inv.command);
  const Exchange ex = exchangeRequest(inv.options, request);
  if (const auto failed = reportTransportFailure(inv, ex, err)) return *failed;
  return reportReply(inv, ex, outputFile, out, err);
}

}  // namespace cemi
