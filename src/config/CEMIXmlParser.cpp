/// The QVXML document parser on libxml2's SAX parser.
#include "CEMIXmlParser.h"

#include <libxml/parser.h>
#include <libxml/globals.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <exception>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "CEMICalendar.h"
#include "CEMIConfiguration.h"
#include "CEMIEvent.h"
#include "CEMILog.h"
#include "CEMIModule.h"
#include "CEMINotation.h"
#include "CEMIObject.h"
#include "CEMIRouteTable.h"
#include "CEMIScan.h"
#include "CEMIScene.h"
#include "CEMISchedule.h"
#include "CEMIText.h"

namespace cemi {

namespace {

const char* text(const unsigned char* s) { return reinterpret_cast<const char*>(s); }

bool is(const char* name, const char* word) { return std::strcmp(name, word) == 0; }

constexpr const char* kEscapedAmpersand = "&#38;";

std::string unescapeAmpersands(const char* value) {
  std::string out;
  if (value == nullptr) return out;
  const std::size_t length = std::strlen(kEscapedAmpersand);
  for (const char* p = value; *p != '\0';) {
    if (std::strncmp(p, kEscapedAmpersand, length) == 0) {
      out += '&';
      p += length;
    } else {
      out += *p++;
    }
  }
  return out;
}

// Frees the parser context on every path out of parseStream, with the
// stand-in document in which libxml2 files entity declarations when the SAX
// handler takes none (they are never looked up: the handler has no getEntity).
struct ContextDeleter {
  void operator()(xmlParserCtxt* context) const {
    if (context->myDoc != nullptr) {
      xmlFreeDoc(context->myDoc);
      context->myDoc = nullptr;
    }
    xmlFreeParserCtxt(context);
  }
};
using ContextHolder = std::unique_ptr<xmlParserCtxt, ContextDeleter>;

// The structured error function is per thread: installed for one parse, and
// the thread's previous one restored after it.
class ErrorFunctionGuard {
 public:
  ErrorFunctionGuard(void* context, xmlStructuredErrorFunc function)
      : previousContext_(xmlStructuredErrorContext), previous_(xmlStructuredError) {
    xmlSetStructuredErrorFunc(context, function);
  }
  ~ErrorFunctionGuard() { xmlSetStructuredErrorFunc(previousContext_, previous_); }
  ErrorFunctionGuard(const ErrorFunctionGuard&) = delete;
  ErrorFunctionGuard& operator=(const ErrorFunctionGuard&) = delete;

 private:
  void* previousContext_;
  xmlStructuredErrorFunc previous_;
};

/// The location elements that a report carries and a download never writes:
/// the gateway's network settings and the time settings it only reads.
constexpr const char* kLocationReadOnly[] = {"ipadr",  "mac",  "netmask", "router",   "multicast",
                                             "knxadr", "dhcp", "ntp",     "timepoll", "timesend"};

bool hasText(const char* value) { return value != nullptr && !trim(value).empty(); }

/// How far the start of a document is read before the parse begins, to find
/// the encoding in its declaration.
constexpr std::size_t kDeclarationBytes = 256;

bool sameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

/// True when `start` begins with an XML declaration that names ISO-8859-1
/// (by one of the names libxml2 itself takes for it). Anything else (another
/// encoding, none, a byte-order mark, a declaration not complete within
/// `start`) is left to libxml2.
bool declaresLatin1(std::string_view start) {
  if (start.size() < 6 || start.substr(0, 5) != "<?xml" || !isSpace(start[5])) return false;
  const std::string_view declaration = start.substr(0, start.find("?>"));
  if (declaration.size() == start.size()) return false;
  std::size_t i = declaration.find("encoding");
  if (i == std::string_view::npos) return false;
  i += std::strlen("encoding");
  while (i < declaration.size() && isSpace(declaration[i])) ++i;
  if (i >= declaration.size() || declaration[i] != '=') return false;
  ++i;
  while (i < declaration.size() && isSpace(declaration[i])) ++i;
  if (i >= declaration.size() || (declaration[i] != '"' && declaration[i] != '\'')) return false;
  const std::size_t end = declaration.find(declaration[i], i + 1);
  if (end == std::string_view::npos) return false;
  const std::string_view name = declaration.substr(i + 1, end - i - 1);
  return sameLetters(name, "ISO-8859-1") || sameLetters(name, "ISO-LATIN-1") || sameLetters(name, "ISO LATIN 1");
}

/// Appends ISO-8859-1 text as UTF-8: a byte from 0x80 up becomes two bytes.
void appendLatin1AsUtf8(std::string& out, const char* data, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    // Runs of ASCII (the usual document) are copied eight bytes at a time.
    std::size_t run = i;
    for (std::uint64_t word; run + 8 <= n; run += 8) {
      std::memcpy(&word, data + run, 8);
      if ((word & 0x8080808080808080ull) != 0) break;
    }
    while (run < n && static_cast<unsigned char>(data[run]) < 0x80) ++run;
    out.append(data + i, run - i);
    i = run;
    if (i < n) {
      const auto c = static_cast<unsigned char>(data[i++]);
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// CEMIXMLStream

CEMIXMLStream::CEMIXMLStream(std::size_t chunkSize)
    : chunkSize_(std::clamp<std::size_t>(chunkSize, 1, kMaxChunkSize)) {}

CEMIXMLStream::~CEMIXMLStream() = default;

void CEMIXMLStream::comment(const char*) {}

void CEMIXMLStream::fail(const std::string& why) {
  if (!failed_) {
    failed_ = true;
    failure_ = why;
  }
  if (context_ != nullptr) xmlStopParser(context_);
}

template <typename F>
void CEMIXMLStream::guarded(void* context, F&& body) {
  auto* self = static_cast<CEMIXMLStream*>(context);
  if (self == nullptr || self->failed_) return;
  // No exception may unwind through libxml2: catch it here and stop the parser.
  try {
    body(*self);
  } catch (const std::exception& e) {
    self->fail(e.what());
  } catch (...) {
    self->fail("unknown exception");
  }
}

void CEMIXMLStream::onStartDocument(void* context) {
  guarded(context, [](CEMIXMLStream& s) { s.startDocument(); });
}

void CEMIXMLStream::onEndDocument(void* context) {
  guarded(context, [](CEMIXMLStream& s) { s.endDocument(); });
}

void CEMIXMLStream::onStartElement(void* context, const unsigned char* name, const unsigned char** attributes) {
  guarded(context, [&](CEMIXMLStream& s) {
    auto** list = reinterpret_cast<const char**>(attributes);
    // Without entity substitution libxml2 hands an ampersand inside an
    // attribute value over as the reference "&#38;"; values are passed on
    // with it turned back into "&".
    bool escaped = false;
    for (std::size_t i = 0; list != nullptr && list[i] != nullptr; i += 2) {
      const char* ampersand = list[i + 1] != nullptr ? std::strchr(list[i + 1], '&') : nullptr;
      if (ampersand != nullptr && std::strstr(ampersand, kEscapedAmpersand) != nullptr) escaped = true;
    }
    if (!escaped) {
      s.startElement(text(name), list);
      return;
    }
    std::vector<std::string> values;
    std::size_t count = 0;
    while (list[count] != nullptr) count += 2;
    values.reserve(count / 2);
    for (std::size_t i = 0; i < count; i += 2) values.push_back(unescapeAmpersands(list[i + 1]));
    std::vector<const char*> pairs;
    pairs.reserve(count + 1);
    for (std::size_t i = 0; i < count; i += 2) {
      pairs.push_back(list[i]);
      pairs.push_back(values[i / 2].c_str());
    }
    pairs.push_back(nullptr);
    s.startElement(text(name), pairs.data());
  });
}

void CEMIXMLStream::onEndElement(void* context, const unsigned char* name) {
  guarded(context, [&](CEMIXMLStream& s) { s.endElement(text(name)); });
}

void CEMIXMLStream::onCharacters(void* context, const unsigned char* chars, int length) {
  guarded(context, [&](CEMIXMLStream& s) { s.characters(text(chars), length); });
}

void CEMIXMLStream::onComment(void* context, const unsigned char* comment) {
  guarded(context, [&](CEMIXMLStream& s) { s.comment(text(comment)); });
}

void CEMIXMLStream::onError(void* context, _xmlError* error) {
  auto* self = static_cast<CEMIXMLStream*>(context);
  // After a failure the rest is not parsed: what libxml2 says of it is moot.
  if (self == nullptr || error == nullptr || self->failed_) return;
  try {
    std::string message = error->message != nullptr ? error->message : "";
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
    self->error(error->line, message.c_str());
  } catch (...) {
    // Logging must not unwind through libxml2; a failed log line is lost.
  }
}

bool CEMIXMLStream::readMore(std::size_t want) {
  if (inputEnded_) return false;
  raw_.resize(want);
  int n = 0;
  try {
    n = readChunk(raw_.data(), static_cast<int>(want));
  } catch (const std::exception& e) {
    // Not fail(): this runs inside libxml2's read, where the parser must not
    // be stopped. It meets the end of the input and the call-backs stay off.
    if (!failed_) {
      failed_ = true;
      failure_ = e.what();
    }
    n = 0;
  }
  if (n <= 0) {
    inputEnded_ = true;
    return false;
  }
  if (pendingAt_ == pending_.size()) {
    pending_.clear();
    pendingAt_ = 0;
  }
  if (latin1_) {
    appendLatin1AsUtf8(pending_, raw_.data(), static_cast<std::size_t>(n));
  } else {
    pending_.append(raw_.data(), static_cast<std::size_t>(n));
  }
  return true;
}

int CEMIXMLStream::supply(char* buffer, int length) {
  // libxml2 reads ahead and takes a short read for the end of the input, so
  // each read is filled as far as the document goes.
  std::size_t given = 0;
  const auto wanted = static_cast<std::size_t>(std::max(length, 0));
  while (given < wanted) {
    if (pendingAt_ == pending_.size() && !readMore(chunkSize_)) break;
    const std::size_t n = std::min(wanted - given, pending_.size() - pendingAt_);
    std::memcpy(buffer + given, pending_.data() + pendingAt_, n);
    pendingAt_ += n;
    given += n;
  }
  return static_cast<int>(given);
}

int CEMIXMLStream::onRead(void* context, char* buffer, int length) {
  auto* self = static_cast<CEMIXMLStream*>(context);
  return self != nullptr ? self->supply(buffer, length) : 0;
}

bool CEMIXMLStream::parseStream(const char* source) {
  failed_ = false;
  failure_.clear();
  pending_.clear();
  pendingAt_ = 0;
  latin1_ = false;
  inputEnded_ = false;
  if (source != nullptr && !open(source)) return false;

  // The start of the document, for its declared encoding. An ISO-8859-1
  // document is turned into UTF-8 here (a byte check and a copy for the usual
  // ASCII document), and libxml2 is told to ignore the declaration.
  while (pending_.size() < kDeclarationBytes && readMore(kDeclarationBytes - pending_.size())) {
  }
  if (declaresLatin1(pending_)) {
    std::string start;
    appendLatin1AsUtf8(start, pending_.data(), pending_.size());
    pending_.swap(start);
    latin1_ = true;
  }

  // Only the six call-backs; everything else (entity declarations and look-up,
  // external subsets, entity resolution) stays null, so no DTD is loaded and
  // no entity is resolved, loaded or substituted.
  xmlSAXHandler sax;
  std::memset(&sax, 0, sizeof sax);
  sax.startDocument = &CEMIXMLStream::onStartDocument;
  sax.endDocument = &CEMIXMLStream::onEndDocument;
  sax.startElement = &CEMIXMLStream::onStartElement;
  sax.endElement = &CEMIXMLStream::onEndElement;
  sax.characters = &CEMIXMLStream::onCharacters;
  sax.comment = &CEMIXMLStream::onComment;

  ErrorFunctionGuard errors(this, &CEMIXMLStream::onError);
  ContextHolder context(
      xmlCreateIOParserCtxt(&sax, this, &CEMIXMLStream::onRead, nullptr, this, XML_CHAR_ENCODING_NONE));
  if (!context) {
    failed_ = true;
    failure_ = "cannot create the parser context";
    return false;
  }
  xmlCtxtUseOptions(context.get(), XML_PARSE_NONET | (latin1_ ? XML_PARSE_IGNORE_ENC : 0));
  // Whatever the process-wide defaults say: no substitution, no external
  // subset, no validation.
  context->replaceEntities = 0;
  context->loadsubset = 0;
  context->validate = 0;
  context_ = context.get();
  if (!failed_) xmlParseDocument(context.get());
  context_ = nullptr;
  const bool wellFormed = context->wellFormed != 0;

  // After a fatal error or a stop the rest of the document is still read (so
  // the request's bytes are consumed) but no longer parsed, nor kept.
  latin1_ = false;
  pending_.clear();
  pendingAt_ = 0;
  while (readMore(chunkSize_)) pending_.clear();
  return wellFormed && !failed_;
}

// ---------------------------------------------------------------------------
// CEMIXmlParser

CEMIXmlParser::CEMIXmlParser(std::size_t chunkSize) : CEMIXMLStream(chunkSize) {}

CEMIXmlParser::~CEMIXmlParser() = default;

int CEMIXmlParser::parse(std::istream& in, std::uint64_t length, CEMIConfiguration& target, std::ostream& reply) {
  input_ = &in;
  bytesLeft_ = length;
  control_ = &target;
  const bool wellFormed = parseStream(nullptr);
  input_ = nullptr;
  control_ = nullptr;
  currentItem_ = nullptr;
  if (failed()) {
    QV_LOG(LOG_ERROR) << "QVXML processing stopped: " << logSafe(failure());
    reply << "FATAL ERROR: Couldn't process QVXML\n" << std::flush;
    return Failed;
  }
  if (!wellFormed) {
    reply << "QVXML not well formed...\n" << std::flush;
    return NotWellFormed;
  }
  return Parsed;
}

bool CEMIXmlParser::open(const char*) { return true; }

int CEMIXmlParser::readChunk(char* buffer, int maximum) {
  if (input_ == nullptr || maximum <= 0 || bytesLeft_ == 0) {
    bytesLeft_ = 0;
    return 0;
  }
  const auto n = static_cast<std::streamsize>(bytesLeft_ < static_cast<std::uint64_t>(maximum) ? bytesLeft_ : maximum);
  input_->read(buffer, n);
  const std::streamsize got = input_->gcount();
  if (got <= 0) {
    bytesLeft_ = 0;
    return 0;
  }
  bytesLeft_ -= static_cast<std::uint64_t>(got);
  return static_cast<int>(got);
}

void CEMIXmlParser::startDocument() {
  section_ = KW_NONE;
  container_ = KW_NONE;
  noticed_ = 0;
  depth_ = 0;
  currentItem_ = nullptr;
  sceneNumber_ = 0;
  partIndex_ = -1;
  hasText_ = false;
  textOpen_ = false;
  textTooLong_ = false;
  textLength_ = 0;
  text_[0] = '\0';
}

void CEMIXmlParser::endDocument() {}

void CEMIXmlParser::characters(const char* chars, int length) {
  // Consecutive pieces (split at chunk seams or around references) form one
  // text; a tag between them starts a new one.
  if (!textOpen_) {
    textOpen_ = true;
    textTooLong_ = false;
    textLength_ = 0;
    text_[0] = '\0';
    hasText_ = false;
  }
  if (textTooLong_ || length <= 0 || chars == nullptr) return;
  const auto n = static_cast<std::size_t>(length);
  if (textLength_ + n >= kTextSize) {
    // 256 bytes or more: the element passes no text.
    textTooLong_ = true;
    textLength_ = 0;
    text_[0] = '\0';
    hasText_ = false;
    return;
  }
  std::memcpy(text_ + textLength_, chars, n);
  textLength_ += n;
  text_[textLength_] = '\0';
  hasText_ = true;
}

void CEMIXmlParser::passAttributes(CEMIProperty& item, const char** attributes) {
  if (attributes == nullptr) return;
  for (std::size_t i = 0; attributes[i] != nullptr; i += 2) {
    const char* value = attributes[i + 1] != nullptr ? attributes[i + 1] : "";
    checkIgnored(section_, attributes[i], value);
    item.setAttribute(attributes[i], value, &control_->objects());
  }
}

void CEMIXmlParser::noticeIgnored(unsigned kind, const std::string& what) {
  if ((noticed_ & kind) != 0) return;
  noticed_ |= kind;
  QV_LOG(LOG_NOTICE) << what << "; ignored.";
}

void CEMIXmlParser::checkIgnored(int section, const char* name, const char* value) {
  if (name == nullptr) return;
  if (section == KW_OBJECTS) {
    if (is(name, "group") && hasText(value)) {
      noticeIgnored(IGNORED_OBJECT_GROUPS, "The group addresses of objects are read from the gateway and not written");
    }
  } else if (section == KW_LOGIC) {
    if (is(name, "delay") && hasText(value)) {
      noticeIgnored(IGNORED_MODULE_DELAY, "The delay of a logic module is not written to the gateway (its unit is)");
    }
  } else if (section == KW_LOCATION && hasText(value)) {
    for (std::size_t i = 0; i < std::size(kLocationReadOnly); ++i) {
      if (is(name, kLocationReadOnly[i])) {
        std::string what = "<";
        what += name;
        what += "> is read from the gateway and not written";
        noticeIgnored(IGNORED_LOCATION << i, what);
      }
    }
  }
}

template <typename Item>
void CEMIXmlParser::createItem(const char** attributes, bool (CEMIConfiguration::*add)(std::unique_ptr<Item>)) {
  auto item = std::make_unique<Item>();
  Item* raw = item.get();
  passAttributes(*raw, attributes);
  if (!(control_->*add)(std::move(item))) {
    fail("too many items in one list");
    return;
  }
  currentItem_ = raw;
}

void CEMIXmlParser::startElement(const char* name, const char** attributes) {
  textOpen_ = false;
  hasText_ = false;  // the stored text stays: "unit" reads the text before it
  ++depth_;
  if (name == nullptr || control_ == nullptr) return;
  if (depth_ == 1) {
    if (!is(name, "gateway") || attributes == nullptr) return;
    for (std::size_t i = 0; attributes[i] != nullptr; i += 2) {
      const char* value = attributes[i + 1] != nullptr ? attributes[i + 1] : "";
      if (is(attributes[i], "ip")) {
        control_->setConnection(nullptr, value, nullptr);
      } else if (is(attributes[i], "port")) {
        control_->setConnection(nullptr, nullptr, value);
      } else if (is(attributes[i], "name")) {
        control_->setConnection(value, nullptr, nullptr);
      }
    }
    return;
  }
  if (depth_ == 2) {
    const int code = lookupKeyword(name);
    container_ = code;
    switch (code) {
      case KW_OBJECTS:
      case KW_ASTRO:
      case KW_SCHEDULES:
      case KW_SCENES:
      case KW_EVENTS:
      case KW_LOGIC:
      case KW_CALENDAR:
      case KW_PERIODS:
      case KW_LOCATION:
        section_ = code;
        // An item of an earlier section (also the route table) takes no texts from this one.
        currentItem_ = nullptr;
        break;
      case KW_ROUTE_TABLE:
        section_ = code;
        currentItem_ = &control_->routeTable();
        passAttributes(*currentItem_, attributes);
        break;
      default:
        break;  // unknown elements leave the section as it was
    }
    return;
  }
  if (depth_ == 3) {
    startItemElement(name, attributes);
    return;
  }
  startDeepElement(name, attributes);
}

void CEMIXmlParser::startItemElement(const char* name, const char** attributes) {
  if (container_ == KW_VARIABLES && is(name, "var")) {
    for (std::size_t i = 0; attributes != nullptr && attributes[i] != nullptr; i += 2) {
      if (is(attributes[i], "label") && hasText(attributes[i + 1])) {
        noticeIgnored(IGNORED_VARIABLE_LABELS, "The labels of variables are not written to the gateway");
      }
    }
    return;
  }
  switch (section_) {
    case KW_OBJECTS:
      if (is(name, "object")) createItem<CEMIObject>(attributes, &CEMIConfiguration::addObject);
      break;
    case KW_SCHEDULES:
      if (is(name, "schedule")) createItem<CEMISchedule>(attributes, &CEMIConfiguration::addSchedule);
      break;
    case KW_CALENDAR:
      if (is(name, "calaction") || is(name, "calperiod")) {
        createItem<CEMICalendar>(attributes, &CEMIConfiguration::addCalendarEntry);
      }
      break;
    case KW_EVENTS:
      if (is(name, "event")) createItem<CEMIEvent>(attributes, &CEMIConfiguration::addEvent);
      break;
    case KW_LOGIC:
      if (is(name, "module")) createItem<CEMIModule>(attributes, &CEMIConfiguration::addModule);
      break;
    case KW_PERIODS:
    case KW_ASTRO: {
      const bool period = section_ == KW_PERIODS;
      if (!is(name, period ? "period" : "day") || attributes == nullptr) break;
      for (std::size_t i = 0; attributes[i] != nullptr; i += 2) {
        const char* value = attributes[i + 1] != nullptr ? attributes[i + 1] : "";
        control_->applySetting(period ? KW_PERIOD : KW_DAY, attributes[i], value);
      }
      break;
    }
    case KW_SCENES:
      if (!is(name, "scene")) break;
      partIndex_ = -1;
      sceneNumber_ = 0;
      for (std::size_t i = 0; attributes != nullptr && attributes[i] != nullptr; i += 2) {
        if (is(attributes[i], "id") && attributes[i + 1] != nullptr) sceneNumber_ = scanInt(attributes[i + 1], 0);
      }
      break;
    case KW_ROUTE_TABLE:
      if ((is(name, "single") || is(name, "range")) && currentItem_ != nullptr) {
        passAttributes(*currentItem_, attributes);
      }
      break;
    default:
      break;
  }
}

void CEMIXmlParser::startDeepElement(const char* name, const char** attributes) {
  if (section_ == KW_SCENES) {
    if (!is(name, "part")) return;
    ++partIndex_;
    auto part = std::make_unique<CEMIScene>(sceneNumber_, partIndex_);
    CEMIScene* raw = part.get();
    passAttributes(*raw, attributes);
    if (!control_->addScene(std::move(part))) {
      fail("too many items in one list");
      return;
    }
    currentItem_ = raw;
  } else if (section_ == KW_LOGIC) {
    if (currentItem_ == nullptr) return;
    if (is(name, "inputs") || is(name, "outputs")) {
      passAttributes(*currentItem_, attributes);
    } else if (is(name, "delay")) {
      // The delay's number is the text inside "delay" before its "unit"
      // element; a text before "delay" is not its number.
      textLength_ = 0;
      text_[0] = '\0';
    } else if (is(name, "unit")) {
      checkIgnored(section_, "delay", text_);
      currentItem_->setAttribute("delay", text_, nullptr);
    }
  }
}

void CEMIXmlParser::endElement(const char* name) {
  textOpen_ = false;
  if (depth_ > 0) --depth_;
  if (name == nullptr || control_ == nullptr) return;
  const int d = depth_;  // depth of the closed element's parent
  if (currentItem_ == nullptr) {
    // Children of "location" arrive as (name, text) pairs.
    if (section_ == KW_LOCATION && hasText_) {
      checkIgnored(KW_LOCATION, name, text_);
      control_->applySetting(KW_LOCATION, name, text_);
    }
    return;
  }
  if (d == 2) {
    if (section_ != KW_ROUTE_TABLE) currentItem_ = nullptr;
    return;
  }
  if (d == 3 && section_ == KW_SCENES) {
    currentItem_ = nullptr;
    return;
  }
  if (d < 3) return;
  // A child element of an item: its text acts as an attribute of the item.
  if (hasText_ && !is(name, "delay")) {
    checkIgnored(section_, name, text_);
    currentItem_->setAttribute(name, text_, &control_->objects());
  }
}

void CEMIXmlParser::error(int line, const char* message) {
  QV_LOG(LOG_ERROR) << "XMLERROR: LINE " << line << ": " << logSafe(message != nullptr ? message : "");
}

}  // namespace cemi
