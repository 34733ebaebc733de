/// The pre-scan of a request's document: passes at most the announced number
/// of bytes from the connection to the parser and ends the document early
/// when a start tag is longer than kMaxStartTag bytes or an element carries
/// more than kMaxAttributes attributes, before the XML library sees that
/// tag. The library's cost grows with the square of an element's attribute
/// count; these bounds keep every document's parse cost linear in its size.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <streambuf>

namespace cemi {

/// The byte-by-byte scanner behind the guard: follows start tags, quoted
/// attribute values, end tags, comments, CDATA sections, processing
/// instructions and declarations just far enough to count a start tag's
/// bytes and attributes.
class CEMIDocumentScan {
 public:
  static constexpr std::size_t kMaxStartTag = 64 * 1024;  // bytes from '<' to '>'
  static constexpr std::size_t kMaxAttributes = 256;

  enum Verdict { Fine, TagTooLong, TooManyAttributes };

  /// Scans the next byte; once the verdict is not Fine it stays so.
  Verdict feed(char c);
  /// Scans `n` bytes as `feed` does one at a time, skipping text, quoted
  /// values, end tags and comments with a memchr; returns how many bytes come
  /// before the one that breaks a bound (n when none does).
  std::size_t feed(const char* data, std::size_t n);
  Verdict verdict() const { return verdict_; }

 private:
  enum State { Text, Open, StartTag, Quoted, EndTag, Bang, Comment, CData, Instruction, Declaration };

  State state_ = Text;
  Verdict verdict_ = Fine;
  char quote_ = 0;    // the quote that opened the value
  char opening_ = 0;  // the first character after "<!"
  std::size_t tagBytes_ = 0;
  std::size_t attributes_ = 0;
  std::size_t matched_ = 0;  // characters of an opening or closing mark seen so far
};

class CEMIDocumentGuard : public std::streambuf {
 public:
  /// Reads at most `length` bytes from `source` (not owned; must outlive the guard).
  CEMIDocumentGuard(std::streambuf& source, std::uint64_t length);

  CEMIDocumentScan::Verdict verdict() const { return scan_.verdict(); }

 protected:
  int_type underflow() override;

 private:
  std::streambuf& source_;
  std::uint64_t left_;
  CEMIDocumentScan scan_;
  // Up to 16 KB of the document at a time from the connection (a few
  // receives per document); the parser still takes it in 1024-byte chunks.
  std::array<char, 16 * 1024> buffer_{};
};

/// The text of a refusal ("a start tag longer than 65536 bytes").
const char* describe(CEMIDocumentScan::Verdict verdict);

}  // namespace cemi
