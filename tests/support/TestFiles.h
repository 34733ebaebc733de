/// Files for tests: a temporary directory that removes itself, and reading a
/// whole file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qvtest {

/// A new directory below /tmp; removed with everything in it when the object
/// goes. Throws std::runtime_error when it cannot be made.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "qv-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  /// The path of `name` inside the directory.
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  /// Writes `content` to `name` (replacing it) and returns its path.
  std::string write(const std::string& name, const std::string& content) const;
  /// The names in the directory, "." and ".." left out.
  std::vector<std::string> entries() const;

 private:
  std::string path_;
};

/// The whole content of the file at `path`; empty when it cannot be read.
std::string readFile(const std::string& path);

}  // namespace qvtest
