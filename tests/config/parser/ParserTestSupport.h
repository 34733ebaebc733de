// Helpers shared by the parser tests: running a document through the parser
// and rendering everything a configuration holds into one comparable text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "CEMIConfiguration.h"
#include "CEMIXmlParser.h"

namespace cemi::test {

struct ParseOutcome {
  int result = 0;
  std::string reply;
};

/// Runs `document` (announced with its full length unless `length` is given)
/// through a parser with the given chunk size.
ParseOutcome parseDocument(const std::string& document, CEMIConfiguration& target,
                           std::size_t chunkSize = CEMIXMLStream::kDefaultChunkSize,
                           std::size_t length = std::string::npos);

/// Every field of the device information, every item's report element and
/// device record (hex), and the route table's report and bitmap digest.
std::string render(const CEMIConfiguration& configuration);

}  // namespace cemi::test
