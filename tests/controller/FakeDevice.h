/// A controller whose device link is a gateway of the family on a thread of
/// its own: frames the controller sends are answered by the simulator's
/// gateway model (a property store of the family and handleCemiRequest),
/// with the acknowledgement first, from the device's thread, the way the
/// client library delivers them. Tests script faults through hooks and read
/// the record of every request.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "CEMIControl.h"
#include "CEMIDeviceFamily.h"
#include "CEMIFrame.h"
#include "CSimGatewayConfig.h"
#include "SimCemi.h"

namespace cemi::test {

using Bytes = std::vector<std::uint8_t>;

class FakeDevice {
 public:
  /// What the model answers a request with: the acknowledgement result and
  /// the frames the device sends (none for a silent device).
  struct Answer {
    std::int32_t ack = 0;
    std::vector<Bytes> frames;
  };
  /// Replaces the model's answer for a request when it returns a value.
  using Hook = std::function<std::optional<Answer>(const Bytes& request, std::size_t number)>;

  bool connects = true;  // report the device connected when the link opens
  Hook hook;
  std::function<void(bool)> onLink;  // called with true when a link opens, false when it closes

  /// Replaces the elements of a property of the family. The property's
  /// maximum count grows to fit them, so a device may hold more than the
  /// family allows; `data` must be whole elements.
  void set(PropertyKey key, const Bytes& data) {
    std::lock_guard<std::mutex> lock(mutex_);
    sim::CSimProperty* p = store_.find(key);
    ASSERT_NE(p, nullptr) << "not a property of the family: " << key.objectType << "/" << int(key.pid);
    const std::size_t count = data.size() / p->elementSize;
    if (count > p->maxCount) p->maxCount = static_cast<std::uint16_t>(count);
    ASSERT_TRUE(store_.setElements(key, data)) << data.size() << " bytes are not whole elements of "
                                               << key.objectType << "/" << int(key.pid);
  }
  Bytes get(PropertyKey key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const sim::CSimProperty* p = store_.find(key);
    return p == nullptr ? Bytes{} : p->data;
  }
  std::vector<Bytes> requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  int links() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return links_;
  }

  /// Starts the device thread for `control`'s handlers; reports connected.
  void open(std::function<void()> connected, std::function<void(std::int32_t)> ack,
            std::function<void(const Bytes&)> frame, std::function<void()> disconnected = {}) {
    if (onLink) onLink(true);
    std::lock_guard<std::mutex> lock(mutex_);
    ++links_;
    connected_ = std::move(connected);
    ack_ = std::move(ack);
    frame_ = std::move(frame);
    disconnected_ = std::move(disconnected);
    stopping_ = false;
    if (connects) queue_.push_back(Event{Event::Connected, {}});
    thread_ = std::thread([this] { run(); });
  }
  void close() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (!thread_.joinable()) return;
    thread_.join();
    if (onLink) onLink(false);
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.clear();
  }
  void send(std::span<const std::uint8_t> frame) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.emplace_back(frame.begin(), frame.end());
      queue_.push_back(Event{Event::Request, Bytes(frame.begin(), frame.end())});
    }
    wake_.notify_all();
  }
  /// Delivers a status report or a frame from the device out of turn.
  void inject(bool connected, Bytes frame = {}) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(Event{connected ? Event::Connected : Event::Frame, std::move(frame)});
    }
    wake_.notify_all();
  }

  /// Reports the link dropped and, right after, up again (as a server that
  /// re-establishes it does).
  void injectDropAndReturn() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(Event{Event::Disconnected, {}});
      queue_.push_back(Event{Event::Connected, {}});
    }
    wake_.notify_all();
  }

  /// The gateway model's answer.
  Answer answer(const Bytes& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    return answerLocked(request);
  }

 private:
  struct Event {
    enum Kind { Connected, Disconnected, Request, Frame } kind;
    Bytes bytes;
  };

  Answer answerLocked(const Bytes& request) { return Answer{0, {sim::handleCemiRequest(store_, request).response}}; }

  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    std::size_t number = 0;
    for (;;) {
      wake_.wait_for(lock, std::chrono::seconds(5), [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      if (queue_.empty()) continue;
      Event event = std::move(queue_.front());
      queue_.pop_front();
      if (event.kind == Event::Connected) {
        lock.unlock();
        connected_();
        lock.lock();
        continue;
      }
      if (event.kind == Event::Disconnected) {
        lock.unlock();
        if (disconnected_) disconnected_();
        lock.lock();
        continue;
      }
      if (event.kind == Event::Frame) {
        lock.unlock();
        frame_(event.bytes);
        lock.lock();
        continue;
      }
      ++number;
      std::optional<Answer> scripted;
      if (hook) {
        lock.unlock();
        scripted = hook(event.bytes, number);
        lock.lock();
      }
      Answer a = scripted ? *scripted : answerLocked(event.bytes);
      lock.unlock();
      ack_(a.ack);
      for (const Bytes& f : a.frames) frame_(f);
      lock.lock();
    }
  }

  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable wake_;
  sim::CSimPropertyStore store_ = sim::makeFamilyProperties(sim::CSimLimits{});
  std::vector<Bytes> requests_;
  std::deque<Event> queue_;
  bool stopping_ = false;
  int links_ = 0;
  std::function<void()> connected_;
  std::function<void(std::int32_t)> ack_;
  std::function<void(const Bytes&)> frame_;
  std::function<void()> disconnected_;
  std::thread thread_;
};

/// The controller with its device link replaced by a FakeDevice.
class FakeLinkControl : public CEMIControl {
 public:
  FakeLinkControl(FakeDevice& device, ControlOptions options) : CEMIControl(std::move(options)), device_(device) {}
  ~FakeLinkControl() override { device_.close(); }

  using CEMIControl::handleFrame;

 protected:
  void openLink(const char*) override {
    device_.open([this] { handleConnected(); }, [this](std::int32_t r) { handleAck(r); },
                 [this](const Bytes& f) { handleFrame(f); }, [this] { handleDisconnected(); });
  }
  void closeLink() override { device_.close(); }
  void sendFrame(std::span<const std::uint8_t> frame) override { device_.send(frame); }

 private:
  FakeDevice& device_;
};

}  // namespace cemi::test
