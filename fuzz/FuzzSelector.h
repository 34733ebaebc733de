/// The entry shared by the fuzz targets whose inputs start with a selector
/// byte: that byte (modulo the number of parts) picks the part of the target
/// that gets the rest of the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace fuzz {

using Input = std::span<const std::uint8_t>;

/// Hands `data` after its first byte to `parts[data[0] % count]`; an empty
/// input goes nowhere. Returns 0, as libFuzzer's entry does.
template <typename... Parts>
int bySelector(const std::uint8_t* data, std::size_t size, Parts... parts) {
  if (size == 0) return 0;
  void (*const table[])(Input) = {parts...};
  table[data[0] % sizeof...(Parts)](Input(data + 1, size - 1));
  return 0;
}

}  // namespace fuzz
