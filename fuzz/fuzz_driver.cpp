// Standalone driver for compilers without libFuzzer: runs the fuzz entry over
// every file of the given files or directories, and over a fixed set of
// mutations of each (truncations, byte flips, inserted markup), so that the
// run is the same every time.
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
  for (char selector = 0; selector < 8; ++selector) run(std::string(1, selector).append(seed));
  for (std::size_t cut = 0; cut < seed.size(); cut += 1 + seed.size() / 64) run(std::string(1, '\0').append(seed, 0, cut));
  for (int i = 0; i < mutations && !seed.empty(); ++i) {
    std::string m = std::string(1, static_cast<char>(random())).append(seed);
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = 1 + random() % (m.size() - 1 + 1);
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
