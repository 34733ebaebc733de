#include "CDataFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fstream>

#include "CEMIDescriptor.h"
#include "CEMIScan.h"

namespace cemi {
namespace {

constexpr std::string_view kCommentIndicators = ";#";
constexpr std::string_view kEqualIndicators = "=:";  // '=' is written on save
char foldCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (foldCase(a[i]) != foldCase(b[i])) return false;
  return true;
}

/// Buffered reader of one descriptor that hands out lines the way a
/// fixed-size line buffer does.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  /// Reads up to the next line feed, storing at most `maximum` characters.
  /// `ended` is set when the file ended or a read failed; `truncated` when
  /// the line had more than `maximum` characters (the rest stays unread).
  std::string next(std::size_t maximum, bool& ended, bool& truncated) {
    std::string line;
    ended = false;
    truncated = false;
    for (;;) {
      int c = get();
      if (c < 0) {
        ended = true;
        break;
      }
      if (c == '\n') break;
      if (line.size() == maximum) {
        truncated = true;
        break;
      }
      line.push_back(static_cast<char>(c));
    }
    return line;
  }

 private:
  int get() {
    if (pos_ == len_) {
      if (failed_) return -1;
      ssize_t n;
      do {
        n = ::read(fd_, buffer_, sizeof buffer_);
      } while (n < 0 && errno == EINTR);
      if (n <= 0) {
        failed_ = true;
        return -1;
      }
      pos_ = 0;
      len_ = static_cast<std::size_t>(n);
    }
    return static_cast<unsigned char>(buffer_[pos_++]);
  }

  int fd_;
  char buffer_[4096];
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  bool failed_ = false;
};

}  // namespace

CDataFile::CDataFile(std::string path) : fileName_(std::move(path)) {
  sections_.push_back(std::make_unique<Section>());
  load(fileName_);
  dirty_ = false;
}

CDataFile::~CDataFile() {
  if (dirty_) save();
}

bool CDataFile::load(const std::string& path) {
  CEMIDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (file.get() < 0) return false;
  struct stat info {};
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  // A regular file never blocks; the flag only kept a FIFO from stalling open().
  ::fcntl(file.get(), F_SETFL, 0);

  const int savedFlags = flags;
  flags = AUTOCREATE_SECTIONS | AUTOCREATE_KEYS;
  std::string currentSection;
  std::string pendingComment;
  LineReader reader(file.get());
  for (;;) {
    bool ended = false;
    bool truncated = false;
    std::string line = reader.next(kLineSize - 1, ended, truncated);
    // The line is a C string: a NUL byte ends it.
    if (const auto nul = line.find('\0'); nul != std::string::npos) line.resize(nul);
    processLine(std::move(line), currentSection, pendingComment);
    if (ended || truncated) break;
  }
  flags = savedFlags;
  loaded_ = true;
  return true;
}

void CDataFile::processLine(std::string raw, std::string& currentSection, std::string& pendingComment) {
  const std::string line(trim(raw));
  if (line.empty()) return;
  if (kCommentIndicators.find(line[0]) != std::string_view::npos) {
    pendingComment += line;
    return;
  }
  if (line[0] == '[') {
    // Only the last ']' goes; text after it stays part of the name. A header
    // without any ']' names the section by the rest of the line.
    std::string name = line.substr(1);
    if (const auto close = name.rfind(']'); close != std::string::npos) name.erase(close, 1);
    createSection(name, pendingComment);
    currentSection = findSection(name)->name;
    pendingComment.clear();
    return;
  }
  const auto equal = line.find_first_of(kEqualIndicators);
  const std::string key(trim(std::string_view(line).substr(0, equal)));
  std::string value = equal == std::string::npos ? std::string() : line.substr(equal + 1);
  if (const auto comment = value.find_first_of(kCommentIndicators); comment != std::string::npos) {
    pendingComment += value.substr(comment);
    value.resize(comment);
  }
  value = std::string(trim(value));
  if (key.empty()) return;  // the comment stays pending
  setValue(key, value, pendingComment, currentSection);
  pendingComment.clear();
}

bool CDataFile::save() {
  if (fileName_.empty()) return false;
  std::ofstream out(fileName_, std::ios::out | std::ios::trunc);
  if (!out) return false;
  for (const auto& section : sections_) {
    if (!section->comment.empty()) out << section->comment << '\n';
    if (!section->name.empty()) out << '[' << section->name << "]\n";
    for (const auto& key : section->keys) {
      if (key->key.empty()) continue;
      out << key->key << kEqualIndicators[0] << key->value << key->comment << '\n';
    }
  }
  out.flush();
  if (!out) return false;
  dirty_ = false;
  return true;
}

std::string CDataFile::getValue(std::string_view key, std::string_view section) const {
  const Key* found = findKey(key, section);
  return found != nullptr ? found->value : std::string();
}

std::string CDataFile::getString(std::string_view key, std::string_view section, const std::string& fallback) const {
  std::string value = getValue(key, section);
  return value.empty() ? fallback : value;
}

int CDataFile::getInt(std::string_view key, std::string_view section, int fallback) const {
  const std::string value = getValue(key, section);
  if (value.empty()) return fallback;
  return static_cast<int>(clampTo(scanDecimal(value).value_or(0), INT_MIN, INT_MAX));
}

bool CDataFile::setValue(std::string_view key, std::string_view value, std::string_view comment,
                         std::string_view section) {
  Section* target = findSection(section);
  if (target == nullptr) {
    if ((flags & AUTOCREATE_SECTIONS) == 0) return false;
    createSection(section, "");
    target = findSection(section);
  }
  for (auto& existing : target->keys) {
    if (sameName(existing->key, key)) {
      existing->value = std::string(value);
      existing->comment = std::string(comment);
      dirty_ = true;
      return true;
    }
  }
  if ((flags & AUTOCREATE_KEYS) == 0) return false;
  target->keys.push_back(std::make_unique<Key>(Key{std::string(key), std::string(value), std::string(comment)}));
  dirty_ = true;
  return true;
}

bool CDataFile::createSection(std::string_view name, std::string_view comment) {
  if (findSection(name) != nullptr) return false;
  auto section = std::make_unique<Section>();
  section->name = std::string(name);
  section->comment = std::string(comment);
  sections_.push_back(std::move(section));
  dirty_ = true;
  return true;
}

CDataFile::Section* CDataFile::findSection(std::string_view name) {
  for (auto& section : sections_)
    if (sameName(section->name, name)) return section.get();
  return nullptr;
}

const CDataFile::Section* CDataFile::findSection(std::string_view name) const {
  return const_cast<CDataFile*>(this)->findSection(name);
}

CDataFile::Key* CDataFile::findKey(std::string_view key, std::string_view section) {
  Section* found = findSection(section);
  if (found == nullptr) return nullptr;
  for (auto& entry : found->keys)
    if (sameName(entry->key, key)) return entry.get();
  return nullptr;
}

const CDataFile::Key* CDataFile::findKey(std::string_view key, std::string_view section) const {
  return const_cast<CDataFile*>(this)->findKey(key, section);
}

}  // namespace cemi
