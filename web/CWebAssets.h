/// The page's files (HTML, scripts, styles), compiled into the executable
/// from web/static so that qvweb runs wherever it is copied.
#pragma once

#include <cstddef>
#include <string_view>

namespace cemi {

struct WebAsset {
  const char* name;           // file name in web/static
  const char* type;           // Content-Type
  const unsigned char* data;
  std::size_t size;
};

/// The asset of that file name, or null.
const WebAsset* findAsset(std::string_view name);

}  // namespace cemi
