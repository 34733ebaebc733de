/// A controller whose device link is a gateway model on a thread of its own:
/// frames the controller sends are answered as a gateway of the family would
/// (count reads, element reads, count writes, element writes, negative
/// responses), with the acknowledgement first, from the model's thread, the
/// way the client library delivers them. Tests script faults through hooks
/// and read the record of every request.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "CEMIControl.h"
#include "CEMIFrame.h"

namespace cemi::test {

using Bytes = std::vector<std::uint8_t>;

/// One property array of the model.
struct FakeProperty {
  std::size_t elementSize = 1;
  Bytes data;  // count * elementSize bytes
  std::size_t count() const { return data.size() / elementSize; }
};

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

  void set(std::uint16_t objectType, std::uint8_t pid, std::size_t elementSize, Bytes data) {
    std::lock_guard<std::mutex> lock(mutex_);
    properties_[{objectType, pid}] = FakeProperty{elementSize, std::move(data)};
  }
  Bytes get(std::uint16_t objectType, std::uint8_t pid) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = properties_.find({objectType, pid});
    return it == properties_.end() ? Bytes{} : it->second.data;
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
            std::function<void(const Bytes&)> frame) {
    if (onLink) onLink(true);
    std::lock_guard<std::mutex> lock(mutex_);
    ++links_;
    connected_ = std::move(connected);
    ack_ = std::move(ack);
    frame_ = std::move(frame);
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

  /// The gateway model's answer.
  Answer answer(const Bytes& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    return answerLocked(request);
  }

 private:
  struct Event {
    enum Kind { Connected, Request, Frame } kind;
    Bytes bytes;
  };

  static Bytes negative(const Bytes& request, std::uint8_t code) {
    Bytes out(request.begin(), request.begin() + CEMI_HEADER_SIZE);
    out[0] = request[0] == CEMI_PROP_READ_REQ ? 0xFB : 0xF5;
    out[5] = static_cast<std::uint8_t>(out[5] & 0x0F);
    out.push_back(code);
    return out;
  }

  Answer answerLocked(const Bytes& request) {
    Answer a;
    CEMIFrameHeader h;
    if (readHeader(request, h) != CEMI_OK) return a;
    auto it = properties_.find({h.objectType, h.propertyId});
    if (it == properties_.end()) {
      a.frames.push_back(negative(request, 7));
      return a;
    }
    FakeProperty& p = it->second;
    if (h.messageCode == CEMI_PROP_READ_REQ) {
      Bytes out(request.begin(), request.begin() + CEMI_HEADER_SIZE);
      out[0] = 0xFB;
      if (h.startIndex == 0) {
        out.push_back(static_cast<std::uint8_t>(p.count() >> 8));
        out.push_back(static_cast<std::uint8_t>(p.count() & 0xFF));
      } else {
        if (h.startIndex > p.count()) {
          a.frames.push_back(negative(request, 9));
          return a;
        }
        const std::size_t n = std::min<std::size_t>(h.count, p.count() - (h.startIndex - 1));
        out[5] = static_cast<std::uint8_t>((n << 4) | (out[5] & 0x0F));
        const auto* first = p.data.data() + (h.startIndex - 1) * p.elementSize;
        out.insert(out.end(), first, first + n * p.elementSize);
      }
      a.frames.push_back(out);
      return a;
    }
    // Write.
    Bytes confirmation(request.begin(), request.begin() + CEMI_HEADER_SIZE);
    confirmation[0] = 0xF5;
    if (h.startIndex == 0) {
      const std::size_t count = (std::size_t{request[7]} << 8) | request[8];
      p.data.resize(count * p.elementSize);
    } else {
      const std::size_t offset = (h.startIndex - 1) * p.elementSize;
      const std::size_t bytes = std::size_t{h.count} * p.elementSize;
      if (request.size() != CEMI_HEADER_SIZE + bytes) {
        a.frames.push_back(negative(request, 6));
        return a;
      }
      if (p.data.size() < offset + bytes) p.data.resize(offset + bytes);
      std::copy(request.begin() + CEMI_HEADER_SIZE, request.end(), p.data.begin() + offset);
    }
    a.frames.push_back(confirmation);
    return a;
  }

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
  std::map<std::pair<std::uint16_t, std::uint8_t>, FakeProperty> properties_;
  std::vector<Bytes> requests_;
  std::deque<Event> queue_;
  bool stopping_ = false;
  int links_ = 0;
  std::function<void()> connected_;
  std::function<void(std::int32_t)> ack_;
  std::function<void(const Bytes&)> frame_;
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
                 [this](const Bytes& f) { handleFrame(f); });
  }
  void closeLink() override { device_.close(); }
  void sendFrame(std::span<const std::uint8_t> frame) override { device_.send(frame); }

 private:
  FakeDevice& device_;
};

}  // namespace cemi::test
