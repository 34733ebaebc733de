// Fuzz entry for what the simulated gateways read from outside: the first
// input byte picks where the rest goes.
//   0: a run of cEMI requests (a length byte, then that many bytes) answered
//      one after another by the built-in gateway's property store, as zentsim
//      answers them from Zent clients and, with --knxip, from any KNXnet/IP
//      peer. Every answer must be a confirmation whose header reads and
//      whose length matches what it says it carries.
//   1: the text of a configuration file, as zentsim --config reads it.
// Nothing may crash, hang or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "CEMIFrame.h"
#include "CSimGatewayConfig.h"
#include "FuzzSelector.h"
#include "SimCemi.h"
#include "SimConfigFile.h"

namespace {

using fuzz::Input;

void requests(Input input) {
  // The store of the built-in gateway: every property of the family, with content.
  static const sim::CSimPropertyStore kStart = sim::makeDefaultGateway().properties;
  sim::CSimPropertyStore store = kStart;
  std::size_t at = 0;
  while (at < input.size()) {
    const std::size_t length = std::min<std::size_t>(input[at], input.size() - at - 1);
    const Input request = input.subspan(at + 1, length);
    at += 1 + length;
    const sim::CSimCemiResult result = sim::handleCemiRequest(store, request);
    const std::vector<std::uint8_t>& answer = result.response;
    cemi::CEMIFrameHeader header;
    if (cemi::readHeader(answer, header) != cemi::CEMI_OK) std::abort();
    if (header.messageCode != cemi::CEMI_PROP_READ_CON && header.messageCode != cemi::CEMI_PROP_WRITE_CON)
      std::abort();
    // A refusal is the header and its code; a write confirmation the header
    // alone; a read answer the header and whole elements.
    if (header.count == 0 && answer.size() != cemi::CEMI_HEADER_SIZE + 1) std::abort();
    if (header.count > 0 && header.messageCode == cemi::CEMI_PROP_WRITE_CON &&
        answer.size() != cemi::CEMI_HEADER_SIZE)
      std::abort();
    if (header.count > 0 && header.messageCode == cemi::CEMI_PROP_READ_CON &&
        (answer.size() - cemi::CEMI_HEADER_SIZE) % header.count != 0)
      std::abort();
    if (result.wrote && header.messageCode != cemi::CEMI_PROP_WRITE_CON) std::abort();
  }
}

void configuration(Input input) {
  std::istringstream text(std::string(input.begin(), input.end()));
  std::vector<sim::CSimGatewayConfig> gateways;
  std::string error;
  if (!sim::parseConfig(text, "fuzz.ini", gateways, error) && error.empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::bySelector(data, size, requests, configuration);
}
