/// The service's event log: the message table and its reports to syslog under
/// the identity "QVEIBnetIPService".
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace cemi {

// Message identifiers; %1 and %2 in the texts are insertion strings.
constexpr std::uint32_t MSG_INFO_GENERIC = 0x40000001;     // "%1"
constexpr std::uint32_t MSG_SERVICE_STARTED = 0x40000004;  // "The %1 service has started."
constexpr std::uint32_t MSG_SERVICE_STOPPED = 0x40000005;  // "The %1 service has stopped."
constexpr std::uint32_t MSG_ERROR_GENERIC = 0xC0001000;    // "%1"
constexpr std::uint32_t MSG_FUNCTION_FAILED = 0xC0001001;  // "The %1 function failed ... %2."
constexpr std::uint32_t MSG_START_FAILED = 0xC0001002;     // "The %1 service failed to start."
constexpr std::uint32_t MSG_STOP_FAILED = 0xC0001003;      // stop method failed, terminating
constexpr std::uint32_t MSG_STOP_TIMEOUT = 0xC0001004;     // stop timed out, terminating

// Event types; the type reported decides the syslog priority.
enum EventType : int { EVENT_ERROR = 1, EVENT_WARNING = 2, EVENT_INFORMATION = 4 };

constexpr const char* kServiceName = "QVEIBnetIPService";
constexpr const char* kDisplayName = "Quorvane EIBnet IP Service";

/// The table's text for `id` with its insertion strings filled in (a missing
/// insertion becomes empty), without the trailing line break. Unknown
/// identifiers give "".
std::string formatEvent(std::uint32_t id, std::initializer_list<std::string_view> insertions);

/// The syslog priority of an event type.
int eventPriority(int type);

/// The event source: opened under the service name while it exists.
class CEMIEventSource {
 public:
  CEMIEventSource();
  ~CEMIEventSource();
  CEMIEventSource(const CEMIEventSource&) = delete;
  CEMIEventSource& operator=(const CEMIEventSource&) = delete;

  /// Writes one event; control characters in the insertions become spaces.
  void report(std::uint32_t id, int type, std::initializer_list<std::string_view> insertions);
};

}  // namespace cemi
