/// One accepted front-end connection as a stream buffer: owns the socket and
/// bounds every wait for the client. A read that sees no byte for the idle
/// time-out, or a write that finds no room for as long, ends the stream
/// (end-of-file, or a failed write) and marks the connection idle. Time spent
/// anywhere else (in the controller) never counts.
#pragma once

#include <netinet/in.h>

#include <array>
#include <chrono>
#include <streambuf>
#include <vector>

#include "CEMIDescriptor.h"

namespace cemi {

class CEMIConnection : public std::streambuf {
 public:
  /// The request is read through a buffer of 512 bytes; a read of 512 bytes
  /// or more goes straight into the reader's memory, as file streams do. A
  /// reply is held in a buffer of 16 KB that grows to 64 KB for a long one
  /// (a report), so that a report of a gateway at the default limits leaves
  /// in one piece and costs the client one wake-up; a longer one leaves in
  /// pieces of 64 KB. Only a connection that writes that much holds more than
  /// 16 KB.
  static constexpr std::size_t kReadBufferSize = 512;
  static constexpr std::size_t kWriteBufferSize = 16 * 1024;
  static constexpr std::size_t kWriteBufferLimit = 64 * 1024;

  /// Takes `fd` (a connected stream socket); `idle` of zero never times out.
  CEMIConnection(CEMIDescriptor fd, const sockaddr_in& peer, std::chrono::milliseconds idle);
  ~CEMIConnection() override;
  CEMIConnection(const CEMIConnection&) = delete;
  CEMIConnection& operator=(const CEMIConnection&) = delete;

  int fd() const { return fd_.get(); }
  /// Bytes received from the client so far.
  std::size_t received() const { return received_; }
  const sockaddr_in& peer() const { return peer_; }
  /// A wait for the client ran out of time.
  bool idle() const { return idle_; }
  /// Ends the sending side after the buffered reply; reads off, for at most
  /// `drainTime` and `drainBytes`, what the client still sends so that the
  /// reply is not lost to a reset; closes the socket.
  void close(std::chrono::milliseconds drainTime, std::size_t drainBytes);

 protected:
  int_type underflow() override;
  std::streamsize xsgetn(char_type* s, std::streamsize n) override;
  int_type overflow(int_type c) override;
  int sync() override;

 private:
  /// Waits for `events` on the socket; false when the idle time-out passed
  /// (marks the connection idle) or the socket failed.
  bool waitFor(short events);
  /// Receives at most `size` bytes into `to`, waiting only when nothing has
  /// arrived; 0 at the end of the client's data, a broken connection or the
  /// idle time-out.
  std::size_t receive(char* to, std::size_t size);
  bool flushOut();

  CEMIDescriptor fd_;
  sockaddr_in peer_;
  std::chrono::milliseconds idleLimit_;
  bool idle_ = false;
  bool broken_ = false;  // a write failed: what follows is dropped
  std::size_t received_ = 0;
  std::array<char, kReadBufferSize> in_{};
  std::vector<char> out_;
};

}  // namespace cemi
