/// The receive rule for the sequence counters of a device management
/// connection. Each direction counts on its own from 0 and wraps 255 -> 0;
/// a repeated frame keeps its counter.
#pragma once

#include <cstdint>

namespace knxip {

enum class SeqAction {
  Process,  // the expected counter: ACK, process, expect the next
  AckOnly,  // expected - 1, a repeat whose ACK was lost: ACK again, do not process
  Discard,  // any other: discard without ACK
};

constexpr SeqAction checkSequence(std::uint8_t expected, std::uint8_t received) {
  if (received == expected) return SeqAction::Process;
  if (received == static_cast<std::uint8_t>(expected - 1)) return SeqAction::AckOnly;
  return SeqAction::Discard;
}

}  // namespace knxip
