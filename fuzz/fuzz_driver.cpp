// Standalone driver for compilers without libFuzzer: runs the fuzz entry over
// every file of the given files or directories, and over a fixed set of
// mutations of each (truncations, byte flips, inserted markup), so that the
// run is the same every time. A seed file is one input as libFuzzer takes it:
// its first byte is the entry's selector, which the driver varies in place.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

void run(const std::string& input) {
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

void runWithMutations(const std::string& seed, std::mt19937& random, int mutations) {
  static const char* const kInserts[] = {"<", ">", "</x>", "<part>", "&amp;", "&#0;", "\"", "=", "<objects>",
                                         "<scene id=\"9\">", "<unit/>", "99999999999999999999", "-", ":", "/"};
  if (seed.empty()) return;
  run(seed);
  for (char selector = 0; selector < 8; ++selector) {
    std::string m = seed;
    m[0] = selector;
    run(m);
  }
  // Cuts keep the seed's own selector.
  for (std::size_t cut = 1; cut < seed.size(); cut += 1 + seed.size() / 64) run(seed.substr(0, cut));
  for (int i = 0; i < mutations; ++i) {
    std::string m = seed;
    m[0] = static_cast<char>(random());
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = 1 + random() % m.size();
      switch (random() % 3) {
        case 0:
          if (at < m.size()) m[at] = static_cast<char>(random());
          break;
        case 1:
          m.insert(std::min(at, m.size()), kInserts[random() % std::size(kInserts)]);
          break;
        default:
          if (at < m.size()) m.erase(at, 1 + random() % 8);
          break;
      }
    }
    run(m);
  }
}

}  // namespace

int main(int argc, char** argv) {
  LLVMFuzzerInitialize(&argc, &argv);
  std::vector<std::filesystem::path> files;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path path(argv[i]);
    if (std::filesystem::is_directory(path)) {
      for (const auto& entry : std::filesystem::directory_iterator(path)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
      }
    } else {
      files.push_back(path);
    }
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    std::fprintf(stderr, "usage: %s <seed file or directory>...\n", argv[0]);
    return 2;
  }
  // QV_FUZZ_MUTATIONS and QV_FUZZ_SEED widen a run by hand; the test uses the defaults.
  const char* count = std::getenv("QV_FUZZ_MUTATIONS");
  const char* seedText = std::getenv("QV_FUZZ_SEED");
  const int mutations = count != nullptr ? std::max(0, std::atoi(count)) : 3000;
  std::mt19937 random(seedText != nullptr ? static_cast<unsigned>(std::strtoul(seedText, nullptr, 10)) : 20240501u);
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    const std::string seed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    runWithMutations(seed, random, mutations);
  }
  std::printf("ran %zu seed files\n", files.size());
  return 0;
}
