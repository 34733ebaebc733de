#include "FakeService.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace qvtest {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kIoLimit = std::chrono::seconds(20);  // longest wait for a client's bytes

/// Reads one byte within the deadline; false at the end of the stream, on an
/// error, on the deadline or when `stopping` is set.
bool readByte(int fd, char* c, Clock::time_point deadline, const std::atomic<bool>& stopping) {
  while (!stopping.load() && Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    int rc = ::poll(&p, 1, 50);
    if (rc < 0 && errno != EINTR) return false;
    if (rc <= 0) continue;
    ssize_t n = ::recv(fd, c, 1, 0);
    if (n == 1) return true;
    if (n == 0 || (n < 0 && errno != EINTR)) return false;
  }
  return false;
}

/// The document length that a request line announces: the field after the
/// command for set and dlr, the sixth field for put; 0 for other commands.
std::size_t announcedLength(const std::string& line) {
  std::vector<std::string> tokens;
  std::size_t at = 0;
  while (at <= line.size()) {
    std::size_t end = line.find(':', at);
    if (end == std::string::npos) end = line.size();
    if (end > at) tokens.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  std::size_t index = 0;
  if (tokens.size() >= 2 && (tokens[1] == "set" || tokens[1] == "dlr")) index = 2;
  if (tokens.size() >= 2 && tokens[1] == "put") index = 6;
  if (index == 0 || index >= tokens.size()) return 0;
  return std::strtoull(tokens[index].c_str(), nullptr, 10);
}

}  // namespace

FakeService::FakeService(Script script) : script_(std::move(script)) {
  thread_ = std::thread([this] { run(); });
}

FakeService::~FakeService() { stop(); }

void FakeService::stop() {
  stopping_.store(true);
  if (thread_.joinable()) thread_.join();
}

std::vector<FakeRequest> FakeService::requests() const {
  std::lock_guard<std::mutex> guard(requestsMutex_);
  return requests_;
}

void FakeService::run() {
  while (!stopping_.load()) {
    const cemi::CEMIDescriptor connection = listener_.accept(std::chrono::milliseconds(50));
    if (!connection.valid()) continue;
    connections_.fetch_add(1);
    serve(connection.get());
  }
}

void FakeService::serve(int fd) {
  const auto deadline = Clock::now() + kIoLimit;
  FakeRequest request;
  char c = 0;
  while (request.line.size() < 4096 && readByte(fd, &c, deadline, stopping_) && c != '\n') request.line += c;
  if (script_.readDocument) {
    std::size_t length = announcedLength(request.line);
    while (request.document.size() < length && readByte(fd, &c, deadline, stopping_)) request.document += c;
  }
  {
    std::lock_guard<std::mutex> guard(requestsMutex_);
    requests_.push_back(request);
  }
  if (script_.silent) {
    while (!stopping_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return;
  }
  std::size_t sent = 0;
  while (sent < script_.reply.size()) {
    ssize_t n = ::send(fd, script_.reply.data() + sent, script_.reply.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      break;
    }
    sent += static_cast<std::size_t>(n);
  }
}

}  // namespace qvtest
