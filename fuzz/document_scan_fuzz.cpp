// Fuzz entry for the pre-scan that bounds a request document's start tags
// before the XML parser sees them: the first input byte picks the size of
// the pieces the rest is scanned in (the seeds are the parser's documents).
// The piece-wise scan skips runs of bytes with searches; wherever the pieces
// are cut, it must stop at the same byte with the same verdict as a scan of
// one byte at a time, and a scan that ends fine must have passed everything.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "CEMIDocumentGuard.h"

namespace {

constexpr std::size_t kPieces[] = {1, 2, 3, 7, 16, 17, 1024, 0};  // 0: the whole input at once

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t chosen = kPieces[data[0] % std::size(kPieces)];
  const char* text = reinterpret_cast<const char*>(data + 1);
  const std::size_t n = size - 1;
  const std::size_t piece = chosen == 0 ? std::max<std::size_t>(n, 1) : chosen;

  cemi::CEMIDocumentScan byByte;
  std::size_t expected = 0;
  while (expected < n && byByte.feed(text[expected]) == cemi::CEMIDocumentScan::Fine) ++expected;

  cemi::CEMIDocumentScan scan;
  std::size_t passed = 0;
  for (std::size_t at = 0; at < n && passed == at; at += piece) {
    const std::size_t length = std::min(piece, n - at);
    const std::size_t taken = scan.feed(text + at, length);
    if (taken > length) std::abort();
    passed += taken;
  }
  if (passed != expected || scan.verdict() != byByte.verdict()) std::abort();
  if (scan.verdict() == cemi::CEMIDocumentScan::Fine && passed != n) std::abort();
  return 0;
}
