/// Files for tests: a temporary directory that removes itself, reading a
/// whole file, and waiting for a text in one.
#pragma once

#include <chrono>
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

/// Waits until the file at `path` holds `text` (a log another process or
/// thread writes); whether it did within `limit`.
bool fileGets(const std::string& path, const std::string& text,
              std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

}  // namespace qvtest
