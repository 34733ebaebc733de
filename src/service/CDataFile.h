/// A text settings file of sections and key/value lines, held in memory.
/// Owns its sections and their keys; names match without regard to ASCII case.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace cemi {

class CDataFile {
 public:
  static constexpr int AUTOCREATE_SECTIONS = 2;  // setValue creates a missing section
  static constexpr int AUTOCREATE_KEYS = 4;      // setValue creates a missing key
  static constexpr std::size_t kLineSize = 512;  // a line holds at most 511 characters

  struct Key {
    std::string key;
    std::string value;
    std::string comment;
  };
  struct Section {
    std::string name;
    std::string comment;
    std::vector<std::unique_ptr<Key>> keys;  // in order of first appearance
  };

  /// Loads `path` when it can be read; the object exists either way and is
  /// clean afterwards, so destroying it never rewrites the file.
  explicit CDataFile(std::string path);
  /// Saves when a value was changed since loading or the last save.
  virtual ~CDataFile();
  CDataFile(const CDataFile&) = delete;
  CDataFile& operator=(const CDataFile&) = delete;

  /// Reads `path` into the sections. False when it is not a readable regular
  /// file. A line longer than 511 characters ends the loading after its first
  /// 511 characters; the file still counts as loaded.
  bool load(const std::string& path);
  /// Writes every section and key to the file name given at construction.
  bool save();

  bool isLoaded() const { return loaded_; }
  bool isDirty() const { return dirty_; }

  /// The value, or "" when the section or the key does not exist.
  std::string getValue(std::string_view key, std::string_view section) const;
  /// The value when it is not empty, otherwise `fallback`.
  std::string getString(std::string_view key, std::string_view section, const std::string& fallback) const;
  /// The value's leading decimal number (0 when it has none, saturated to the
  /// int range) when the value is not empty, otherwise `fallback`.
  int getInt(std::string_view key, std::string_view section, int fallback) const;

  /// Replaces or appends a key (creating the section when allowed by flags).
  bool setValue(std::string_view key, std::string_view value, std::string_view comment,
                std::string_view section);
  /// False when a section of that name exists already.
  bool createSection(std::string_view name, std::string_view comment);

  /// First section or key of that name in list order; null when absent.
  Section* findSection(std::string_view name);
  const Section* findSection(std::string_view name) const;
  Key* findKey(std::string_view key, std::string_view section);
  const Key* findKey(std::string_view key, std::string_view section) const;

  const std::vector<std::unique_ptr<Section>>& sections() const { return sections_; }

  int flags = AUTOCREATE_SECTIONS | AUTOCREATE_KEYS;

 private:
  void processLine(std::string line, std::string& currentSection, std::string& pendingComment);

  std::vector<std::unique_ptr<Section>> sections_;  // the first is the unnamed section ""
  std::string fileName_;
  bool dirty_ = false;
  bool loaded_ = false;
};

}  // namespace cemi
