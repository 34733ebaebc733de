// A scripted fake Zent server on 127.0.0.1 (port chosen by the system): it
// accepts one connection at a time, records every frame it receives, answers
// frames through the responders the test registers, and plays bytes and
// disconnections the test asks for. Its thread stops with the object.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestLoopback.h"
#include "ZentTestUtil.h"

namespace zenttest {

struct ReceivedFrame {
  std::uint16_t service = 0;
  Bytes body;   // after the header
  Bytes bytes;  // the whole frame
  int connection = 0;  // 1 for the first accepted connection, ...
};

class FakeZentServer {
 public:
  // Answers to one received frame: whole frames to send back. Runs on the
  // server thread with its lock held: it must not call the server.
  using Responder = std::function<std::vector<Bytes>(const ReceivedFrame&)>;

  FakeZentServer();
  ~FakeZentServer();
  FakeZentServer(const FakeZentServer&) = delete;
  FakeZentServer& operator=(const FakeZentServer&) = delete;

  std::uint16_t port() const { return listener_.port(); }

  void respond(std::uint16_t service, Responder responder);
  // Sends raw bytes to the current connection (in order with the answers).
  void send(const Bytes& bytes);
  // Sends `bytes` in pieces of `piece` bytes with a short pause between them.
  void sendInPieces(const Bytes& bytes, std::size_t piece);
  // Closes the current connection (after what was queued before).
  void dropConnection();

  std::vector<ReceivedFrame> received() const;
  std::vector<ReceivedFrame> received(std::uint16_t service) const;
  int connections() const;
  bool connected() const;
  // Waits (bounded) until `n` frames of `service` have arrived.
  bool waitForFrames(std::uint16_t service, std::size_t n,
                     std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) const;
  bool waitForConnections(int n, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) const;
  // Waits until the current connection has been closed by the client or by dropConnection.
  bool waitDisconnected(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) const;

 private:
  struct Action {
    enum Kind { Send, Drop, Pause } kind;
    Bytes bytes;
  };
  void run();
  void closeClient();  // server thread only
  void readFrames();   // server thread only
  void post(Action action);

  qvtest::LoopbackListener listener_;
  int client_ = -1;  // server thread only
  int wakeRead_ = -1, wakeWrite_ = -1;
  std::thread thread_;

  mutable std::mutex mutex_;  // guards everything below
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  bool connected_ = false;
  int connections_ = 0;
  std::deque<Action> actions_;
  std::map<std::uint16_t, Responder> responders_;
  std::vector<ReceivedFrame> received_;
  Bytes pending_;  // bytes received and not yet a whole frame
};

}  // namespace zenttest
