#include "CWebServer.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "CWebAssets.h"
#include "CWebCheck.h"
#include "CWebDiff.h"

namespace cemi {

const char* const kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; font-src 'self'; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

namespace {

using httplib::Request;
using httplib::Response;

void sendJson(Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json; charset=utf-8");
}

void sendError(Response& res, int status, const std::string& message, Json extra = Json::object()) {
  extra["error"] = message;
  sendJson(res, status, extra);
}

std::string field(const Json& json, const char* key) {
  auto found = json.find(key);
  return found != json.end() && found->is_string() ? found->get<std::string>() : std::string();
}

/// The IPv4 address of a peer as cpp-httplib gives it ("10.0.0.5",
/// "::ffff:10.0.0.5" or "::1"), in host byte order; false for others.
bool peerAddress(const std::string& text, std::uint32_t* address) {
  std::string v4 = text;
  if (text == "::1") v4 = "127.0.0.1";
  if (text.rfind("::ffff:", 0) == 0) v4 = text.substr(7);
  in_addr addr{};
  if (::inet_pton(AF_INET, v4.c_str(), &addr) != 1) return false;
  *address = ntohl(addr.s_addr);
  return true;
}

/// The host part of a Host header ("name:port", "[v6]:port", "name").
std::string hostPart(const std::string& host) {
  if (!host.empty() && host.front() == '[') {
    const std::size_t close = host.find(']');
    return close == std::string::npos ? std::string() : host.substr(1, close - 1);
  }
  const std::size_t colon = host.rfind(':');
  return colon == std::string::npos ? host : host.substr(0, colon);
}

bool isAddressLiteral(const std::string& host) {
  in_addr v4{};
  in6_addr v6{};
  return ::inet_pton(AF_INET, host.c_str(), &v4) == 1 || ::inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool decodeBase64(const std::string& in, std::string* out) {
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  out->clear();
  out->reserve(in.size() / 4 * 3);
  unsigned value = 0;
  int bits = 0;
  std::size_t padding = 0;
  for (char c : in) {
    if (c == '=') {
      ++padding;
      continue;
    }
    if (padding > 0) return false;
    const std::size_t at = kAlphabet.find(c);
    if (at == std::string::npos) return false;
    value = (value << 6) | static_cast<unsigned>(at);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out->push_back(static_cast<char>((value >> bits) & 0xFF));
    }
  }
  return padding <= 2;
}

std::optional<ClientCommand> readCommandOf(DocumentKind kind) {
  switch (kind) {
    case DocumentKind::Config: return ClientCommand::Get;
    case DocumentKind::Schedules: return ClientCommand::Peek;
    case DocumentKind::Route: return ClientCommand::Upr;
  }
  return std::nullopt;
}

ClientCommand writeCommandOf(DocumentKind kind) {
  switch (kind) {
    case DocumentKind::Config: return ClientCommand::Set;
    case DocumentKind::Schedules: return ClientCommand::Put;
    case DocumentKind::Route: return ClientCommand::Dlr;
  }
  return ClientCommand::Set;
}

/// The written document as the gateway will give it back: items numbered by
/// their place, a period switch without the fields it does not keep, labels
/// without trailing blanks, and the objects' group addresses (which a write
/// does not change) as read back. Calendar years and every astro day are
/// compared as written.
Json asReadBack(const Json& written, const Json& readBack) {
  Json model = renumbered(written);
  if (!model.contains("sections")) return model;
  Json& sections = model["sections"];
  if (sections.contains("calendar")) {
    for (Json& row : sections["calendar"]) {
      if (field(row, "kind") == "calperiod") {
        for (const char* key : {"time", "value", "postprocess"}) row[key] = "";
      }
    }
  }
  for (const char* section : {"periods", "objects"}) {
    if (!sections.contains(section)) continue;
    for (Json& row : sections[section]) {
      std::string label = field(row, "label");
      while (!label.empty() && static_cast<unsigned char>(label.back()) <= 0x20) label.pop_back();
      row["label"] = label;
    }
  }
  const Json& readObjects = sectionRows(readBack, "objects");
  if (sections.contains("objects")) {
    Json& rows = sections["objects"];
    for (std::size_t i = 0; i < rows.size() && i < readObjects.size(); ++i) rows[i]["group"] = field(readObjects[i], "group");
  }
  return model;
}

}  // namespace

CWebServer::CWebServer(WebSettings settings)
    : settings_(std::move(settings)), versions_(settings_.dataDir), http_(std::make_unique<httplib::Server>()) {
  hostNames_ = {"localhost", lowered(settings_.listenHost)};
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) == 0 && name[0] != '\0') {
    hostNames_.push_back(lowered(name));
    hostNames_.push_back(lowered(name) + ".local");
  }
  routes();
}

CWebServer::~CWebServer() { stop(); }

bool CWebServer::bind(std::string* error) {
  if (settings_.listenPort == 0) {
    port_ = http_->bind_to_any_port(settings_.listenHost);
    if (port_ > 0) return true;
  } else if (http_->bind_to_port(settings_.listenHost, settings_.listenPort)) {
    port_ = settings_.listenPort;
    return true;
  }
  *error = "cannot listen on " + settings_.listenHost + ":" + std::to_string(settings_.listenPort) +
           " (is the address this machine's and the port free?)";
  return false;
}

void CWebServer::run() {
  {
    std::lock_guard<std::mutex> lock(runMutex_);
    if (stopRequested_) return;
    running_ = true;
  }
  http_->listen_after_bind();
  std::lock_guard<std::mutex> lock(runMutex_);
  running_ = false;
}

void CWebServer::stop() {
  std::unique_lock<std::mutex> lock(runMutex_);
  stopRequested_ = true;
  if (!running_ || !http_) return;
  // run() has committed to listening; the library marks itself running at the
  // very start of its loop, and only from then on does its stop() take.
  while (running_ && !http_->is_running()) {
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    lock.lock();
  }
  if (running_) http_->stop();
}

const WebSite* CWebServer::site(const std::string& name) const {
  for (const WebSite& s : settings_.sites) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

ClientOptions CWebServer::clientOptions(const WebSite& s) const {
  ClientOptions options;
  options.server = s.endpoint;
  options.connectTimeoutMs = settings_.connectTimeoutMs;
  options.replyTimeoutMs = settings_.replyTimeoutMs;
  return options;
}

std::unique_ptr<Json> CWebServer::lastConfiguration(const std::string& s, const std::string& ip,
                                                    const std::string& port) const {
  const std::optional<VersionRecord> record = versions_.newest(s, ip, port, "read", "config");
  VersionRecord found;
  std::string xml;
  if (!record || !versions_.load(s, ip, port, record->id, &found, &xml)) return nullptr;
  DocumentRead read = readDocument(xml, DocumentKind::Config);
  return read.ok ? std::make_unique<Json>(std::move(read.model)) : nullptr;
}

bool CWebServer::admit(const Request& req, Response& res) const {
  std::uint32_t peer = 0;
  if (!peerAddress(req.remote_addr, &peer) || !inNetworks(settings_.allowed, peer)) {
    sendError(res, 403, "This address may not use qvweb (see --allow).");
    return false;
  }
  const std::string host = lowered(hostPart(req.get_header_value("Host")));
  if (host.empty() || (!isAddressLiteral(host) &&
                       std::find(hostNames_.begin(), hostNames_.end(), host) == hostNames_.end())) {
    sendError(res, 403, "Reach qvweb by this machine's address or name.");
    return false;
  }
  if (req.method == "GET" || req.method == "HEAD") return true;
  if (req.method != "POST") {
    sendError(res, 405, "Only GET and POST are served.");
    return false;
  }
  const std::string type = lowered(req.get_header_value("Content-Type"));
  if (type.rfind("application/json", 0) != 0) {
    sendError(res, 415, "Requests that change something carry a JSON body.");
    return false;
  }
  if (req.get_header_value("Origin") != "http://" + req.get_header_value("Host")) {
    sendError(res, 403, "Cross-origin request refused.");
    return false;
  }
  return true;
}

void CWebServer::routes() {
  httplib::Server& http = *http_;
  http.set_payload_max_length(settings_.maxBodyBytes);
  http.set_read_timeout(30, 0);
  http.set_write_timeout(30, 0);
  http.set_keep_alive_max_count(100);
  http.set_default_headers({{"Content-Security-Policy", kContentSecurityPolicy},
                            {"X-Content-Type-Options", "nosniff"},
                            {"X-Frame-Options", "DENY"},
                            {"Referrer-Policy", "no-referrer"},
                            {"Cache-Control", "no-store"}});
  http.set_pre_routing_handler([this](const Request& req, Response& res) {
    return admit(req, res) ? httplib::Server::HandlerResponse::Unhandled : httplib::Server::HandlerResponse::Handled;
  });
  http.set_error_handler([this](const Request&, Response& res) {
    if (!res.body.empty()) return;
    if (res.status == 413) {
      sendError(res, 413,
                "The request is larger than " + std::to_string(settings_.maxBodyBytes >> 20) +
                    " MiB, more than any gateway document holds; it was refused.");
    } else if (res.status == 404) {
      sendError(res, 404, "Not found.");
    } else {
      sendError(res, res.status, "The request was refused.");
    }
  });
  http.set_exception_handler([](const Request&, Response& res, std::exception_ptr) {
    sendError(res, 500, "qvweb failed on this request; nothing was sent to the gateway.");
  });

  auto serveAsset = [](const std::string& path, Response& res) {
    const WebAsset* asset = findAsset(path);
    if (asset == nullptr) {
      sendError(res, 404, "Not found.");
      return;
    }
    res.set_content(reinterpret_cast<const char*>(asset->data), asset->size, asset->type);
  };
  http.Get("/", [serveAsset](const Request&, Response& res) { serveAsset("index.html", res); });
  http.Get(R"(/static/([A-Za-z0-9_.-]+))",
           [serveAsset](const Request& req, Response& res) { serveAsset(req.matches[1].str(), res); });

  http.Get("/api/schema", [](const Request&, Response& res) { sendJson(res, 200, schemaJson()); });
  http.Get("/api/sites", [this](const Request&, Response& res) {
    Json sites = Json::array();
    for (const WebSite& s : settings_.sites) sites.push_back({{"name", s.name}, {"service", endpointText(s.endpoint)}});
    sendJson(res, 200, {{"sites", sites}});
  });
  http.Get("/api/gateways", [this](const Request& req, Response& res) { gateways(req, res); });
  http.Get("/api/versions", [this](const Request& req, Response& res) { versions(req, res); });
  http.Get("/api/version", [this](const Request& req, Response& res) { version(req, res, false); });
  http.Get("/api/version.xml", [this](const Request& req, Response& res) { version(req, res, true); });
  http.Post("/api/search", [this](const Request& req, Response& res) { search(req, res); });
  http.Post("/api/read", [this](const Request& req, Response& res) { read(req, res); });
  http.Post("/api/check", [this](const Request& req, Response& res) { check(req, res); });
  http.Post("/api/diff", [this](const Request& req, Response& res) { diff(req, res); });
  http.Post("/api/write", [this](const Request& req, Response& res) { write(req, res); });
  http.Post("/api/upload", [this](const Request& req, Response& res) { upload(req, res); });
}

namespace {

/// The JSON body, or an error response (false).
bool body(const Request& req, Response& res, Json* out) {
  *out = Json::parse(req.body, nullptr, false);
  if (!out->is_object()) {
    sendError(res, 400, "The request body is not a JSON object.");
    return false;
  }
  return true;
}

/// The gateway named in a request: name, canonical IPv4 address and port.
struct GatewayRef {
  std::string name, ip, port;
};

bool gatewayOf(const Json& source, Response& res, GatewayRef* out) {
  out->name = field(source, "name");
  if (!canonicalGateway(field(source, "ip"), field(source, "port"), &out->ip, &out->port)) {
    sendError(res, 400, "The gateway needs an IPv4 address and a port from 1 to 65535.");
    return false;
  }
  if (std::string problem = checkField("name", out->name); !problem.empty()) {
    sendError(res, 400, "The gateway's " + problem + ".");
    return false;
  }
  return true;
}

}  // namespace

void CWebServer::search(const Request& req, Response& res) {
  Json in;
  if (!body(req, res, &in)) return;
  const WebSite* s = site(field(in, "site"));
  if (s == nullptr) return sendError(res, 400, "There is no such site.");
  const auto started = std::chrono::steady_clock::now();
  const ServiceOutcome outcome = runServiceCommand(clientOptions(*s), ClientCommand::Search, {});
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  if (!outcome.ok) return sendError(res, outcome.reached ? 502 : 503, outcome.message, {{"elapsedMs", elapsed}});
  std::vector<GatewayRow> rows;
  if (!readSearchReport(outcome.reply, &rows)) {
    return sendError(res, 502, "The service's search report cannot be read.", {{"elapsedMs", elapsed}});
  }
  Json found = Json::array();
  for (const GatewayRow& row : rows) {
    std::string firmware;
    std::string ip, port;
    if (canonicalGateway(row.ip, row.port, &ip, &port)) {
      for (const VersionRecord& record : versions_.list(s->name, ip, port)) {
        if (!record.firmware.empty()) {
          firmware = record.firmware;
          break;
        }
      }
    }
    found.push_back(
        {{"name", row.name}, {"ip", row.ip}, {"port", row.port}, {"serial", row.serial}, {"firmware", firmware}});
  }
  sendJson(res, 200, {{"gateways", found}, {"elapsedMs", elapsed}});
}

void CWebServer::read(const Request& req, Response& res) {
  Json in;
  if (!body(req, res, &in)) return;
  const WebSite* s = site(field(in, "site"));
  if (s == nullptr) return sendError(res, 400, "There is no such site.");
  const std::optional<DocumentKind> kind = kindFromWord(field(in, "what"));
  if (!kind) return sendError(res, 400, "Read what: config, schedules or route.");
  GatewayRef gw;
  if (!gatewayOf(in, res, &gw)) return;
  RequestFields fields{gw.name, gw.ip, gw.port, *kind == DocumentKind::Schedules ? "schedules" : ""};
  const ServiceOutcome outcome = runServiceCommand(clientOptions(*s), *readCommandOf(*kind), fields);
  if (!outcome.ok) return sendError(res, outcome.reached ? 502 : 503, outcome.message);
  DocumentRead doc = readDocument(outcome.reply, *kind);
  if (!doc.ok) return sendError(res, 502, "The gateway's report cannot be read: " + doc.message + ".");
  VersionRecord record{"", "", "read", std::string(kindWord(*kind)), s->name, gw.name, gw.ip, gw.port,
                       field(doc.model["gateway"], "firmware"), ""};
  VersionRecord saved;
  std::string error;
  Json out = {{"document", doc.model}};
  if (versions_.save(record, outcome.reply, &saved, &error)) {
    out["version"] = recordJson(saved);
  } else {
    out["warning"] = "The read was not kept as a version: " + error + ".";
  }
  sendJson(res, 200, out);
}

void CWebServer::check(const Request& req, Response& res) {
  Json in;
  if (!body(req, res, &in)) return;
  const std::optional<DocumentKind> kind = kindFromWord(field(in, "what"));
  if (!kind || !in.contains("document") || !in["document"].is_object()) {
    return sendError(res, 400, "Check what: a document and its kind (config, schedules or route).");
  }
  const Json& document = in["document"];
  const Json& gateway = document.contains("gateway") ? document["gateway"] : Json::object();
  std::string ip, port;
  std::unique_ptr<Json> reference;
  if (canonicalGateway(field(gateway, "ip"), field(gateway, "port"), &ip, &port) && isSiteName(field(in, "site"))) {
    reference = lastConfiguration(field(in, "site"), ip, port);
  }
  const std::vector<CheckIssue> issues = checkModel(document, *kind, reference.get());
  Json out = {{"ok", issues.empty()}, {"issues", issuesJson(issues)}};
  if (issues.empty()) {
    const Json* objects = reference ? &sectionRows(*reference, "objects") : nullptr;
    if (document.contains("sections") && document["sections"].contains("objects")) objects = &document["sections"]["objects"];
    const ParserVerdict verdict = checkWithServiceParser(writeDocument(document, *kind, objects));
    if (!verdict.ok) {
      out["ok"] = false;
      out["issues"].push_back({{"section", "document"}, {"row", -1}, {"field", ""}, {"message", verdict.message}});
    }
  }
  sendJson(res, 200, out);
}

void CWebServer::diff(const Request& req, Response& res) {
  Json in;
  if (!body(req, res, &in)) return;
  const std::optional<DocumentKind> kind = kindFromWord(field(in, "what"));
  if (!kind || !in.contains("before") || !in.contains("after") || !in["before"].is_object() ||
      !in["after"].is_object()) {
    return sendError(res, 400, "Compare what: a document before, one after, and their kind.");
  }
  sendJson(res, 200, {{"changes", changesJson(diffDocuments(in["before"], in["after"], *kind))}});
}

void CWebServer::write(const Request& req, Response& res) {
  Json in;
  if (!body(req, res, &in)) return;
  const WebSite* s = site(field(in, "site"));
  if (s == nullptr) return sendError(res, 400, "There is no such site.");
  const std::optional<DocumentKind> kind = kindFromWord(field(in, "what"));
  if (!kind || !in.contains("document") || !in["document"].is_object()) {
    return sendError(res, 400, "Write what: a document and its kind (config, schedules or route).");
  }
  Json document = in["document"];
  if (!document.contains("gateway") || !document["gateway"].is_object()) {
    return sendError(res, 400, "The document names no gateway.");
  }
  GatewayRef gw;
  if (!gatewayOf(document["gateway"], res, &gw)) return;
  document["gateway"]["ip"] = gw.ip;
  document["gateway"]["port"] = gw.port;

  // The same checks as the page's, then the service's own parser.
  const std::unique_ptr<Json> reference = lastConfiguration(s->name, gw.ip, gw.port);
  const std::vector<CheckIssue> issues = checkModel(document, *kind, reference.get());
  if (!issues.empty()) {
    return sendError(res, 422, "The document has " + std::to_string(issues.size()) +
                                   (issues.size() == 1 ? " problem" : " problems") + "; nothing was sent.",
                     {{"issues", issuesJson(issues)}});
  }
  const Json* objects = reference ? &sectionRows(*reference, "objects") : nullptr;
  if (document.contains("sections") && document["sections"].contains("objects")) objects = &document["sections"]["objects"];
  const std::string xml = writeDocument(document, *kind, objects);
  const ParserVerdict verdict = checkWithServiceParser(xml);
  if (!verdict.ok) return sendError(res, 422, "Nothing was sent: " + verdict.message + ".");

  const ClientCommand command = writeCommandOf(*kind);
  RequestFields fields;
  if (command == ClientCommand::Put) fields = {gw.name, gw.ip, gw.port, "schedules"};
  const ServiceOutcome outcome = runServiceCommand(clientOptions(*s), command, fields, xml);
  VersionRecord record{"", "", outcome.ok ? "written" : "not written", std::string(kindWord(*kind)), s->name, gw.name,
                       gw.ip, gw.port, field(document["gateway"], "firmware"), outcome.ok ? "" : outcome.message};
  VersionRecord saved;
  std::string error;
  const bool kept = versions_.save(record, xml, &saved, &error);
  Json versionsKept = Json::array();
  if (kept) versionsKept.push_back(recordJson(saved));
  if (!outcome.ok) {
    Json extra = {{"versions", versionsKept}, {"reply", outcome.reply}};
    if (!kept) extra["warning"] = "The edited document could not be kept as a version: " + error + ".";
    return sendError(res, outcome.reached ? 502 : 503, outcome.message, extra);
  }

  Json out = {{"written", true}, {"versions", versionsKept}, {"reply", outcome.reply}};
  if (!kept) out["warning"] = "The written document was not kept as a version: " + error + ".";
  // Read back what the gateway now holds and compare.
  const ServiceOutcome back = runServiceCommand(
      clientOptions(*s), *readCommandOf(*kind),
      {gw.name, gw.ip, gw.port, *kind == DocumentKind::Schedules ? "schedules" : ""});
  DocumentRead readBack = back.ok ? readDocument(back.reply, *kind) : DocumentRead{};
  if (!back.ok || !readBack.ok) {
    out["verified"] = false;
    out["message"] = "Written, but the read-back failed: " +
                     (back.ok ? "the gateway's report cannot be read (" + readBack.message + ")." : back.message);
    return sendJson(res, 200, out);
  }
  VersionRecord readRecord{"", "", "read", std::string(kindWord(*kind)), s->name, gw.name, gw.ip, gw.port,
                           field(readBack.model["gateway"], "firmware"), ""};
  if (versions_.save(readRecord, back.reply, &saved, &error)) out["versions"].push_back(recordJson(saved));
  const std::vector<DocumentChange> changes =
      diffDocuments(asReadBack(document, readBack.model), readBack.model, *kind);
  out["verified"] = changes.empty();
  out["changes"] = changesJson(changes);
  out["readBack"] = readBack.model;
  out["message"] = changes.empty() ? "Written and read back: the gateway now holds exactly what was written."
                                   : "Written, but the gateway gives back " + std::to_string(changes.size()) +
                                         (changes.size() == 1 ? " difference." : " differences.");
  sendJson(res, 200, out);
}

void CWebServer::upload(const Request& req, Response& res) {
  Json in;
  if (!body(req, res, &in)) return;
  std::string xml;
  if (!decodeBase64(field(in, "data"), &xml)) return sendError(res, 400, "The file's content is not base64.");
  std::optional<DocumentKind> kind = kindFromWord(field(in, "what"));
  DocumentRead doc = readDocument(xml, kind);
  if (!doc.ok) {
    std::string where;
    if (doc.line > 0) where = " at line " + std::to_string(doc.line);
    if (doc.column > 0) where += ", column " + std::to_string(doc.column);
    return sendError(res, 422, "The file is not well formed" + where + ": " + doc.message + ". Nothing was taken.",
                     {{"line", doc.line}, {"column", doc.column}});
  }
  sendJson(res, 200, {{"document", doc.model}, {"what", doc.model["what"]}});
}

void CWebServer::gateways(const Request& req, Response& res) {
  const std::string s = req.get_param_value("site");
  if (site(s) == nullptr) return sendError(res, 400, "There is no such site.");
  Json list = Json::array();
  for (const VersionRecord& record : versions_.gateways(s)) list.push_back(recordJson(record));
  sendJson(res, 200, {{"gateways", list}});
}

void CWebServer::versions(const Request& req, Response& res) {
  const std::string s = req.get_param_value("site");
  std::string ip, port;
  if (site(s) == nullptr || !canonicalGateway(req.get_param_value("ip"), req.get_param_value("port"), &ip, &port)) {
    return sendError(res, 400, "Name a site and a gateway (ip, port).");
  }
  Json list = Json::array();
  for (const VersionRecord& record : versions_.list(s, ip, port)) list.push_back(recordJson(record));
  sendJson(res, 200, {{"versions", list}});
}

void CWebServer::version(const Request& req, Response& res, bool asFile) {
  const std::string s = req.get_param_value("site");
  const std::string id = req.get_param_value("id");
  std::string ip, port;
  if (site(s) == nullptr || !isVersionId(id) ||
      !canonicalGateway(req.get_param_value("ip"), req.get_param_value("port"), &ip, &port)) {
    return sendError(res, 400, "Name a site, a gateway (ip, port) and a version id.");
  }
  VersionRecord record;
  std::string xml;
  if (!versions_.load(s, ip, port, id, &record, &xml)) return sendError(res, 404, "There is no such version.");
  if (asFile) {
    // The file name is made of checked parts only.
    const std::string kind = record.kind == "read" ? "read" : record.kind == "written" ? "written" : "not-written";
    const std::string what = kindFromWord(record.what) ? record.what : "config";
    res.set_header("Content-Disposition",
                   "attachment; filename=\"" + ip + "_" + port + "-" + id + "-" + what + "-" + kind + ".xml\"");
    res.set_content(xml, "application/xml");
    return;
  }
  DocumentRead doc = readDocument(xml, kindFromWord(record.what));
  if (!doc.ok) return sendError(res, 500, "The kept version cannot be read: " + doc.message + ".");
  sendJson(res, 200, {{"version", recordJson(record)}, {"document", doc.model}});
}

}  // namespace cemi
