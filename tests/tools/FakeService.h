/// A scripted stand-in for the service on 127.0.0.1 (free port): it accepts
/// connections, records each request line and the document that the line
/// announces, answers with the scripted reply and closes. Owns its listening
/// socket and its thread; stop() (or the destructor) ends the thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestLoopback.h"

namespace qvtest {

struct FakeRequest {
  std::string line;      // the request line without its line feed
  std::string document;  // the bytes read after it (as many as the line announced)
};

class FakeService {
 public:
  struct Script {
    std::string reply;          // sent after the request has been read
    bool silent = false;        // never answer; hold the connection until stop()
    bool readDocument = true;   // read the announced document before answering
  };

  explicit FakeService(Script script);
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  std::uint16_t port() const { return listener_.port(); }
  /// Connections accepted so far.
  int connections() const { return connections_.load(); }
  /// The requests read so far.
  std::vector<FakeRequest> requests() const;
  void stop();

 private:
  void run();
  void serve(int fd);

  Script script_;
  LoopbackListener listener_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex requestsMutex_;  // guards requests_
  std::vector<FakeRequest> requests_;
  std::thread thread_;
};

}  // namespace qvtest
