/// The QVXML document parser on libxml2's push parser.
#include "CEMIXmlParser.h"

#include <libxml/parser.h>
#include <libxml/globals.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <cstring>
#include <exception>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "CEMICalendar.h"
#include "CEMIConfiguration.h"
#include "CEMIEvent.h"
#include "CEMILog.h"
#include "CEMIModule.h"
#include "CEMINotation.h"
#include "CEMIObject.h"
#include "CEMIRouteTable.h"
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

// Frees the push parser context on every path out of parseStream, with the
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

}  // namespace

// ---------------------------------------------------------------------------
// CEMIXMLStream

CEMIXMLStream::CEMIXMLStream(std::size_t chunkSize) : chunkSize_(chunkSize == 0 ? 1 : chunkSize) {}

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
      if (list[i + 1] != nullptr && std::strstr(list[i + 1], kEscapedAmpersand) != nullptr) escaped = true;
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
  if (self == nullptr || error == nullptr) return;
  try {
    std::string message = error->message != nullptr ? error->message : "";
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
    self->error(error->line, message.c_str());
  } catch (...) {
    // Logging must not unwind through libxml2; a failed log line is lost.
  }
}

bool CEMIXMLStream::parseStream(const char* source) {
  failed_ = false;
  failure_.clear();
  if (source != nullptr && !open(source)) return false;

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
  ContextHolder context(xmlCreatePushParserCtxt(&sax, this, nullptr, 0, nullptr));
  if (!context) {
    failed_ = true;
    failure_ = "cannot create the parser context";
    return false;
  }
  xmlCtxtUseOptions(context.get(), XML_PARSE_NONET);
  // Whatever the process-wide defaults say: no substitution, no external
  // subset, no validation.
  context->replaceEntities = 0;
  context->loadsubset = 0;
  context->validate = 0;
  context_ = context.get();

  std::vector<char> buffer(chunkSize_);
  const int maximum = static_cast<int>(chunkSize_ > 1u << 20 ? 1u << 20 : chunkSize_);
  bool feeding = true;
  for (;;) {
    int n = 0;
    try {
      n = readChunk(buffer.data(), maximum);
    } catch (const std::exception& e) {
      fail(e.what());
      break;
    }
    if (n <= 0) break;
    // After a fatal error or a stop the rest of the document is still read
    // (so the request's bytes are consumed) but no longer parsed.
    if (feeding) {
      xmlParseChunk(context.get(), buffer.data(), n, 0);
      feeding = !failed_ && context->disableSAX == 0;
    }
  }
  if (!failed_) xmlParseChunk(context.get(), nullptr, 0, 1);
  const bool wellFormed = context->wellFormed != 0;
  context_ = nullptr;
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
  if (name == nullptr || !hasText(value)) return;
  if (section == KW_OBJECTS && is(name, "group")) {
    noticeIgnored(IGNORED_OBJECT_GROUPS, "The group addresses of objects are read from the gateway and not written");
  } else if (section == KW_LOGIC && is(name, "delay")) {
    noticeIgnored(IGNORED_MODULE_DELAY, "The delay of a logic module is not written to the gateway (its unit is)");
  } else if (section == KW_LOCATION) {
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
