/// The QVXML document parser: streams a document through libxml2's SAX
/// parser in fixed-size chunks and turns its elements into configuration items
/// and device settings of a CEMIConfiguration. It keeps no document tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <string>

#include "CEMIKeywords.h"

struct _xmlParserCtxt;
struct _xmlError;

namespace cemi {

class CEMIConfiguration;
class CEMIProperty;

/// Adapter between libxml2's SAX interface and a handler object; owns the
/// parse driver. The SAX call-backs forward to the virtual operations below.
/// An exception thrown by an operation never unwinds through libxml2: it is
/// caught in the call-back, the parser is stopped and parseStream reports it.
class CEMIXMLStream {
 public:
  static constexpr std::size_t kDefaultChunkSize = 1024;
  static constexpr std::size_t kMaxChunkSize = 1u << 20;

  /// `chunkSize` (1 to kMaxChunkSize) is the most bytes asked of readChunk at a time.
  explicit CEMIXMLStream(std::size_t chunkSize = kDefaultChunkSize);
  virtual ~CEMIXMLStream();
  CEMIXMLStream(const CEMIXMLStream&) = delete;
  CEMIXMLStream& operator=(const CEMIXMLStream&) = delete;

  /// Parses one document: calls `open` when `source` is not null, then hands
  /// what readChunk returns (asked for `chunkSize` bytes at a time) to a fresh
  /// parser context, which is freed on every path. A document declared as
  /// ISO-8859-1 is turned into UTF-8 on the way in. After a fatal error or a
  /// failed call-back the rest of the input is still read, but no longer
  /// parsed. Returns true when libxml2 found the document well formed and no
  /// call-back failed.
  /// REQUIRES: xmlInitParser() was called.
  bool parseStream(const char* source);

  /// True when the last parseStream was stopped because an operation threw
  /// (or asked to stop through fail()).
  bool failed() const { return failed_; }
  /// What stopped it (the exception's text), empty otherwise.
  const std::string& failure() const { return failure_; }

 protected:
  virtual bool open(const char* source) = 0;
  virtual void comment(const char* text);
  /// Fills at most `maximum` bytes of `buffer`; returns the count, 0 at the end.
  virtual int readChunk(char* buffer, int maximum) = 0;
  virtual void characters(const char* text, int length) = 0;
  virtual void startDocument() = 0;
  virtual void endDocument() = 0;
  /// `attributes` is a null-terminated list of name/value pairs, or null; the
  /// values have their references resolved ("&amp;" arrives as "&").
  virtual void startElement(const char* name, const char** attributes) = 0;
  virtual void endElement(const char* name) = 0;
  virtual void error(int line, const char* message) = 0;

  /// Stops the running parse from within an operation and marks it failed.
  void fail(const std::string& why);

 private:
  static void onStartDocument(void* context);
  static void onEndDocument(void* context);
  static void onStartElement(void* context, const unsigned char* name, const unsigned char** attributes);
  static void onEndElement(void* context, const unsigned char* name);
  static void onCharacters(void* context, const unsigned char* text, int length);
  static void onComment(void* context, const unsigned char* text);
  static void onError(void* context, _xmlError* error);
  static int onRead(void* context, char* buffer, int length);
  template <typename F>
  static void guarded(void* context, F&& body);

  /// Reads up to `want` more bytes of the document into pending_ (as UTF-8
  /// when it is declared ISO-8859-1); false at its end. A throwing readChunk
  /// fails the parse and ends the input.
  bool readMore(std::size_t want);
  /// Fills libxml2's read of `length` bytes from pending_, reading on as needed.
  int supply(char* buffer, int length);

  std::size_t chunkSize_;
  _xmlParserCtxt* context_ = nullptr;  // only during parseStream
  bool failed_ = false;
  std::string failure_;
  // The document read ahead of libxml2, and where it has taken it to.
  std::string pending_;
  std::size_t pendingAt_ = 0;
  std::string raw_;  // one read's bytes before conversion
  bool latin1_ = false;
  bool inputEnded_ = false;
};

/// The QVXML handler: one object per document, used on one thread.
class CEMIXmlParser : public CEMIXMLStream {
 public:
  enum Result { Parsed = 0, NotWellFormed = 1, Failed = -1 };

  /// `chunkSize` is for tests; the service uses 1024-byte chunks.
  explicit CEMIXmlParser(std::size_t chunkSize = kDefaultChunkSize);
  ~CEMIXmlParser() override;

  /// Reads at most `length` bytes of `in` (fewer when the stream ends) into
  /// `target`. Parsed: the document was well formed and processed.
  /// NotWellFormed: wrote "QVXML not well formed..." to `reply`. Failed: a
  /// value could not be processed or a list overflowed; wrote "FATAL ERROR:
  /// Couldn't process QVXML" to `reply`. Items handed over before a failure
  /// stay in `target`; the caller must then not send anything to a device.
  int parse(std::istream& in, std::uint64_t length, CEMIConfiguration& target, std::ostream& reply);

 protected:
  bool open(const char* source) override;
  int readChunk(char* buffer, int maximum) override;
  void characters(const char* text, int length) override;
  void startDocument() override;
  void endDocument() override;
  void startElement(const char* name, const char** attributes) override;
  void endElement(const char* name) override;
  void error(int line, const char* message) override;

 private:
  static constexpr std::size_t kTextSize = 256;  // text piece: at most 255 bytes and a zero

  /// What a document may set that is read from the gateway (or kept by no
  /// record) and never written: each kind is logged once per document.
  enum Ignored : unsigned {
    IGNORED_OBJECT_GROUPS = 1u << 0,    // group addresses of objects
    IGNORED_VARIABLE_LABELS = 1u << 1,  // labels of variables
    IGNORED_MODULE_DELAY = 1u << 2,     // the delay number of a logic module
    IGNORED_LOCATION = 1u << 3,         // the first of kLocationReadOnly; one bit each after it
  };
  /// Logs at notice level that `kind` (with its words `what`) is ignored,
  /// the first time in this document.
  void noticeIgnored(unsigned kind, const std::string& what);
  /// An attribute or child text of an item, or a location element: logs the
  /// notice when it is one that is never written.
  void checkIgnored(int section, const char* name, const char* value);

  void startItemElement(const char* name, const char** attributes);
  void startDeepElement(const char* name, const char** attributes);
  void passAttributes(CEMIProperty& item, const char** attributes);
  template <typename Item>
  void createItem(const char** attributes, bool (CEMIConfiguration::*add)(std::unique_ptr<Item>));

  CEMIConfiguration* control_ = nullptr;  // borrowed for one parse
  CEMIProperty* currentItem_ = nullptr;   // owned by control_ once handed over
  std::istream* input_ = nullptr;         // borrowed for one parse
  std::uint64_t bytesLeft_ = 0;
  int depth_ = 0;
  int section_ = KW_NONE;
  int container_ = KW_NONE;  // keyword code of the open depth-2 element, known section or not
  unsigned noticed_ = 0;     // the Ignored kinds logged in this document
  int sceneNumber_ = 0;
  int partIndex_ = -1;
  bool hasText_ = false;     // a text was stored since the last start tag
  bool textOpen_ = false;    // the last call-back was characters: the next piece joins
  bool textTooLong_ = false; // the open text reached kTextSize bytes: it is dropped
  std::size_t textLength_ = 0;
  char text_[kTextSize] = {};
};

}  // namespace cemi
