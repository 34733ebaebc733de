/// The owner of one file or socket descriptor: closes it when it goes out of
/// scope. -1 means none. Movable, so a function can hand an open descriptor on.
#pragma once

#include <unistd.h>

namespace cemi {

class CEMIDescriptor {
 public:
  CEMIDescriptor() = default;
  explicit CEMIDescriptor(int fd) : fd_(fd) {}
  ~CEMIDescriptor() { reset(); }
  CEMIDescriptor(const CEMIDescriptor&) = delete;
  CEMIDescriptor& operator=(const CEMIDescriptor&) = delete;
  CEMIDescriptor(CEMIDescriptor&& other) noexcept : fd_(other.release()) {}
  CEMIDescriptor& operator=(CEMIDescriptor&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  /// Hands the descriptor to the caller, who closes it; this holds none after.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  /// Closes the held descriptor (if any) and holds `fd` instead.
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

}  // namespace cemi
