/// Owns one file descriptor of qvweb's version store (-1 = none) and closes
/// it when destroyed; release() hands it over.
#pragma once

#include <unistd.h>

namespace cemi {

class CWebDescriptor {
 public:
  explicit CWebDescriptor(int fd = -1) : fd_(fd) {}
  ~CWebDescriptor() { reset(); }
  CWebDescriptor(const CWebDescriptor&) = delete;
  CWebDescriptor& operator=(const CWebDescriptor&) = delete;

  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

}  // namespace cemi
