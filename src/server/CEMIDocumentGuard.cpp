#include "CEMIDocumentGuard.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace cemi {
namespace {

constexpr std::string_view kCommentOpen = "--";      // after "<!"
constexpr std::string_view kCDataOpen = "[CDATA[";   // after "<!"
constexpr std::string_view kCommentClose = "-->";
constexpr std::string_view kCDataClose = "]]>";
constexpr std::string_view kInstructionClose = "?>";

/// Follows a closing mark through the text; true once it is complete.
bool closes(std::string_view mark, char c, std::size_t& matched) {
  if (c == mark[matched]) return ++matched == mark.size();
  // "--->" and "]]]>" close too: a run of the doubled first character keeps the mark open.
  if (matched == 2 && mark[0] == mark[1] && c == mark[0]) return false;
  matched = c == mark[0] ? 1 : 0;
  return false;
}

}  // namespace

CEMIDocumentScan::Verdict CEMIDocumentScan::feed(char c) {
  if (verdict_ != Fine) return verdict_;
  switch (state_) {
    case Text:
      if (c == '<') state_ = Open;
      break;
    case Open:
      if (c == '!') {
        state_ = Bang;
        matched_ = 0;
      } else if (c == '?') {
        state_ = Instruction;
        matched_ = 0;
      } else if (c == '/') {
        state_ = EndTag;
      } else {
        state_ = StartTag;
        tagBytes_ = 2;
        attributes_ = 0;
        if (c == '>') state_ = Text;
      }
      break;
    case StartTag:
      ++tagBytes_;
      if (c == '"' || c == '\'') {
        quote_ = c;
        state_ = Quoted;
      } else if (c == '=') {
        if (++attributes_ > kMaxAttributes) verdict_ = TooManyAttributes;
      } else if (c == '>') {
        state_ = Text;
      }
      break;
    case Quoted:
      ++tagBytes_;
      if (c == quote_) state_ = StartTag;
      break;
    case EndTag:
      if (c == '>') state_ = Text;
      break;
    case Bang:
      // "<!--" opens a comment, "<![CDATA[" a section; anything else is a declaration.
      if (matched_ == 0) opening_ = c;
      if (const std::string_view mark = opening_ == '[' ? kCDataOpen : kCommentOpen; c == mark[matched_]) {
        if (++matched_ == mark.size()) {
          state_ = opening_ == '[' ? CData : Comment;
          matched_ = 0;
        }
      } else {
        state_ = c == '>' ? Text : Declaration;
      }
      break;
    case Comment:
      if (closes(kCommentClose, c, matched_)) state_ = Text;
      break;
    case CData:
      if (closes(kCDataClose, c, matched_)) state_ = Text;
      break;
    case Instruction:
      if (closes(kInstructionClose, c, matched_)) state_ = Text;
      break;
    case Declaration:
      if (c == '>') state_ = Text;
      break;
  }
  if ((state_ == StartTag || state_ == Quoted) && tagBytes_ > kMaxStartTag) verdict_ = TagTooLong;
  return verdict_;
}

std::size_t CEMIDocumentScan::feed(const char* data, std::size_t n) {
  // Bytes that cannot change the state (or only add to a quoted value's
  // length) are skipped in one search; the byte found is scanned as usual.
  // Most spans (a value, an end tag, the line break between tags) are short:
  // their first bytes are looked at here, a longer rest with memchr.
  const auto skipTo = [&](std::size_t from, char c, std::size_t span) {
    const std::size_t end = from + span;
    const std::size_t near = from + std::min<std::size_t>(span, 16);
    for (std::size_t k = from; k < near; ++k) {
      if (data[k] == c) return k;
    }
    if (near == end) return end;
    const void* found = std::memchr(data + near, c, end - near);
    return found != nullptr ? static_cast<std::size_t>(static_cast<const char*>(found) - data) : end;
  };
  std::size_t i = 0;
  while (i < n) {
    if (verdict_ != Fine) return i;
    const std::size_t left = n - i;
    // The usual steps (into and out of tags) are taken here; the byte that
    // ends a search elsewhere goes through feed().
    switch (state_) {
      case Text:
        i = skipTo(i, '<', left);
        if (i == n) return n;
        state_ = Open;
        ++i;
        continue;
      case Open:
        if (const char c = data[i]; c != '!' && c != '?' && c != '>') {
          state_ = c == '/' ? EndTag : StartTag;
          tagBytes_ = 2;
          attributes_ = 0;
          ++i;
          continue;
        }
        break;
      case EndTag:
      case Declaration:
        i = skipTo(i, '>', left);
        if (i == n) return n;
        state_ = Text;
        ++i;
        continue;
      case StartTag:
      case Quoted: {
        // Up to the bound a name or quoted byte only counts; the byte past
        // it is scanned below and breaks the bound.
        const std::size_t room = kMaxStartTag > tagBytes_ ? kMaxStartTag - tagBytes_ : 0;
        const std::size_t end = i + std::min(left, room);
        std::size_t next = i;
        if (state_ == Quoted) {
          next = skipTo(i, quote_, end - i);
        } else {
          // Names, '=' and whole quoted values at once; the '>', a value
          // that goes on past what is here and the '=' one too many are
          // scanned below.
          for (; next < end; ++next) {
            const char c = data[next];
            if (c == '>') break;
            if (c == '=') {
              if (attributes_ >= kMaxAttributes) break;
              ++attributes_;
            } else if (c == '"' || c == '\'') {
              const std::size_t close = skipTo(next + 1, c, end - next - 1);
              if (close == end) break;
              next = close;
            }
          }
        }
        tagBytes_ += next - i;
        i = next;
        if (state_ == StartTag && next < end && data[next] == '>') {
          ++tagBytes_;
          state_ = Text;
          ++i;
          continue;
        }
        break;
      }
      case Comment:
        if (matched_ == 0) i = skipTo(i, kCommentClose[0], left);
        break;
      case CData:
        if (matched_ == 0) i = skipTo(i, kCDataClose[0], left);
        break;
      case Instruction:
        if (matched_ == 0) i = skipTo(i, kInstructionClose[0], left);
        break;
      default:
        break;
    }
    if (i == n) return n;
    if (feed(data[i]) != Fine) return i;
    ++i;
  }
  return n;
}

CEMIDocumentGuard::CEMIDocumentGuard(std::streambuf& source, std::uint64_t length)
    : source_(source), left_(length) {
  setg(buffer_.data(), buffer_.data(), buffer_.data());
}

CEMIDocumentGuard::int_type CEMIDocumentGuard::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (left_ == 0 || scan_.verdict() != CEMIDocumentScan::Fine) return traits_type::eof();
  const auto want = static_cast<std::streamsize>(left_ < buffer_.size() ? left_ : buffer_.size());
  const std::streamsize got = source_.sgetn(buffer_.data(), want);
  if (got <= 0) {
    left_ = 0;
    return traits_type::eof();
  }
  left_ -= static_cast<std::uint64_t>(got);
  // The bytes before the one that breaks a bound still go to the parser; the
  // offending tag never reaches it whole.
  const auto pass = static_cast<std::streamsize>(scan_.feed(buffer_.data(), static_cast<std::size_t>(got)));
  if (pass == 0) return traits_type::eof();
  setg(buffer_.data(), buffer_.data(), buffer_.data() + pass);
  return traits_type::to_int_type(*gptr());
}

const char* describe(CEMIDocumentScan::Verdict verdict) {
  switch (verdict) {
    case CEMIDocumentScan::TagTooLong:
      return "a start tag longer than 65536 bytes";
    case CEMIDocumentScan::TooManyAttributes:
      return "an element with more than 256 attributes";
    case CEMIDocumentScan::Fine:
      break;
  }
  return "nothing to refuse";
}

}  // namespace cemi
