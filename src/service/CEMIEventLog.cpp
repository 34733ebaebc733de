#include "CEMIEventLog.h"

#include <syslog.h>

#include "CEMIText.h"

namespace cemi {
namespace {

struct EventMessage {
  std::uint32_t id;
  const char* text;
};

constexpr EventMessage kMessages[] = {
    {MSG_INFO_GENERIC, "%1"},
    {MSG_SERVICE_STARTED, "The %1 service has started."},
    {MSG_SERVICE_STOPPED, "The %1 service has stopped."},
    {MSG_ERROR_GENERIC, "%1"},
    {MSG_FUNCTION_FAILED, "The %1 function failed for the following reason: %2."},
    {MSG_START_FAILED, "The %1 service failed to start."},
    {MSG_STOP_FAILED, "The stop method of the %1 service failed to start, the service is being terminated."},
    {MSG_STOP_TIMEOUT, "The %1 service has timed out during a stop request and is being terminated."},
};

}  // namespace

std::string formatEvent(std::uint32_t id, std::initializer_list<std::string_view> insertions) {
  const char* text = nullptr;
  for (const auto& message : kMessages)
    if (message.id == id) text = message.text;
  if (text == nullptr) return {};
  std::string out;
  for (const char* p = text; *p != '\0'; ++p) {
    if (p[0] == '%' && (p[1] == '1' || p[1] == '2')) {
      const auto index = static_cast<std::size_t>(p[1] - '1');
      if (index < insertions.size()) out += *(insertions.begin() + index);
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

int eventPriority(int type) {
  switch (type) {
    case EVENT_ERROR: return LOG_ERR;
    case EVENT_WARNING: return LOG_WARNING;
    default: return LOG_INFO;
  }
}

CEMIEventSource::CEMIEventSource() { openlog(kServiceName, LOG_PID | LOG_NDELAY, LOG_DAEMON); }

CEMIEventSource::~CEMIEventSource() { closelog(); }

void CEMIEventSource::report(std::uint32_t id, int type, std::initializer_list<std::string_view> insertions) {
  const std::string text = logSafe(formatEvent(id, insertions));
  syslog(eventPriority(type), "%s", text.c_str());
}

}  // namespace cemi
