// Listeners that record their call-backs (thread-safe), for the client tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "CDeviceManagement.h"
#include "CDiscovery.h"

namespace zenttest {

// A list of event texts that tests wait on with a deadline.
class EventLog {
 public:
  void add(std::string event) {
    {
      std::lock_guard guard(mutex_);
      events_.push_back(std::move(event));
    }
    changed_.notify_all();
  }
  std::vector<std::string> events() const {
    std::lock_guard guard(mutex_);
    return events_;
  }
  std::size_t count(const std::string& prefix) const {
    std::lock_guard guard(mutex_);
    std::size_t n = 0;
    for (const auto& e : events_) n += e.rfind(prefix, 0) == 0;
    return n;
  }
  // True when at least `n` events start with `prefix` before the deadline.
  bool waitFor(const std::string& prefix, std::size_t n = 1,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      std::size_t k = 0;
      for (const auto& e : events_) k += e.rfind(prefix, 0) == 0;
      return k >= n;
    });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> events_;
};

class RecordingDmListener : public tovik::CDeviceManagementListener {
 public:
  void onAttach(tovik::CDeviceManagement*) override { log.add("attach"); }
  void onDetach(tovik::CDeviceManagement*) override { log.add("detach"); }
  void onStatusConnecting(tovik::CDeviceManagement*) override { log.add("connecting"); }
  void onStatusConnected(tovik::CDeviceManagement* item) override {
    log.add("connected");
    if (whenConnected) whenConnected(item);
  }
  void onStatusDisconnected(tovik::CDeviceManagement*) override { log.add("disconnected"); }
  void onDeviceConfigurationAck(tovik::CDeviceManagement*, std::int32_t result, void* context) override {
    log.add("ack " + std::to_string(result) + " " + std::to_string(reinterpret_cast<std::uintptr_t>(context)));
  }
  void onDeviceConfiguration(tovik::CDeviceManagement* item, const std::vector<std::uint8_t>& data) override {
    std::string text = "data";
    for (auto b : data) text.append(" ").append(std::to_string(b));
    log.add(text);
    if (whenData) whenData(item, data);
  }
  EventLog log;
  std::function<void(tovik::CDeviceManagement*)> whenConnected;
  std::function<void(tovik::CDeviceManagement*, const std::vector<std::uint8_t>&)> whenData;
};

class RecordingDiscoveryListener : public tovik::CDiscoveryListener {
 public:
  void onAttach(tovik::CDiscovery*) override { log.add("attach"); }
  void onStatusConnecting(tovik::CDiscovery*) override { log.add("connecting"); }
  void onStatusReserved(tovik::CDiscovery*) override { log.add("reserved"); }
  void onStatusStopped(tovik::CDiscovery*) override { log.add("stopped"); }
  void onDiscovery(tovik::CDiscovery*, std::uint32_t index, tovik::CDiscoveryItem* item) override {
    std::string text = "device " + std::to_string(index);
    text += item->endpoint() ? " endpoint" : " -";
    text += item->deviceDib() ? " " + item->deviceDib()->friendlyName : " -";
    log.add(text);
  }
  EventLog log;
};

}  // namespace zenttest
