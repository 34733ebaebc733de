#include "CEMIControl.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "CEMIGatewayLock.h"
#include "CEMIKeywords.h"
#include "CEMILog.h"
#include "CEMIText.h"
#include "CZentClient.h"

namespace cemi {

CEMIControl::CEMIControl(ControlOptions options) : options_(std::move(options)) {}

CEMIControl::~CEMIControl() {
  // An operation always closes its link before it returns; this only guards
  // against a link left open by an exception in a derived class.
  try {
    closeLink();
  } catch (...) {
  }
}

bool CEMIControl::isFirmwareAtLeast(const FirmwareVersion& gate) const {
  return FirmwareVersion{info.firmwareMajor, info.firmwareMinor, info.firmwareBuild} >= gate;
}

// ---------------------------------------------------------------------------
// The device link through the Zent client library.

void CEMIControl::openLink(const char* initLine) {
  QV_LOG(LOG_DEBUG) << "Connecting Configuration Manager..." << options_.serverIP << ":" << options_.serverPort;
  client_ = std::make_unique<tovik::CZentClient>(options_.serverIP, static_cast<std::uint16_t>(options_.serverPort),
                                                 nullptr);
  QV_LOG(LOG_DEBUG) << "Connecting Device..." << logSafe(info.address) << ":" << info.port;
  const tovik::CHPAIUDP device(info.address, static_cast<int>(info.port));
  device_ = std::make_unique<tovik::CDeviceManagement>(device);
  client_->setConnectionListener(this);
  client_->start();
  device_->addListener(this);
  if (initLine != nullptr) {
    QV_LOG(LOG_DEBUG) << initLine;
  }
  client_->addItem(device_.get());
}

void CEMIControl::closeLink() {
  if (device_) {
    device_->removeListener(this);
    if (client_) client_->removeItem(device_.get());
  }
  if (client_) client_->stop();
  device_.reset();
  client_.reset();
}

void CEMIControl::sendFrame(std::span<const std::uint8_t> frame) {
  if (!device_) return;
  device_->sendDeviceConfiguration(std::vector<std::uint8_t>(frame.begin(), frame.end()), &request_);
}

// ---------------------------------------------------------------------------
// Call-backs: thin forwards to the handlers.

void CEMIControl::onStatusConnected(tovik::CDeviceManagement*) { handleConnected(); }
void CEMIControl::onStatusDisconnected(tovik::CDeviceManagement*) { handleDisconnected(); }
void CEMIControl::onDeviceConfigurationAck(tovik::CDeviceManagement*, std::int32_t result, void*) {
  handleAck(result);
}
void CEMIControl::onDeviceConfiguration(tovik::CDeviceManagement*, const std::vector<std::uint8_t>& data) {
  handleFrame(data);
}
void CEMIControl::onConnectFailed(tovik::CZentClient&, int error) { handleServerFailure(error == 0 ? EIO : error); }
void CEMIControl::onConnected(tovik::CZentClient&) { handleServerConnected(); }
void CEMIControl::onConnectionLost(tovik::CZentClient&) { handleServerFailure(0); }

void CEMIControl::failStep(std::exception_ptr error) noexcept {
  try {
    std::string what = "unknown exception";
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    CallbackLock lock(*this);
    QV_LOG(LOG_ALERT) << "Unexpected error in a device call-back: " << logSafe(what);
    // A step of a run waiting: its thread re-throws it; any other wait ends failed.
    if (run_ != nullptr && !runError_) runError_ = error;
    if (active_) finish(PropertyRequest::Failed);
  } catch (...) {
    // Not even the log line could be written: the step ends with its time-out.
  }
}

void CEMIControl::handleServerFailure(int error) {
  shielded([&] {
    CallbackLock lock(*this);
    if (!active_ || serverFailed_) return;  // once per operation
    serverFailed_ = true;
    awaitingServer_ = false;
    std::string server = options_.serverIP;
    server += ':';
    server += std::to_string(options_.serverPort);
    if (error == 0) {
      QV_LOG(LOG_ERROR) << "Zent server " << server << " dropped the connection";
    } else if (error == ECONNREFUSED) {
      QV_LOG(LOG_ERROR) << "Zent server " << server << " refused the connection";
    } else {
      QV_LOG(LOG_ERROR) << "Zent server " << server << " cannot be reached: " << std::strerror(error);
    }
    if (request_.inFlight()) finish(PropertyRequest::Failed);
  });
}

void CEMIControl::handleServerConnected() {
  shielded([&] {
    CallbackLock lock(*this);
    if (!awaitingServer_) return;
    awaitingServer_ = false;
    finish(PropertyRequest::Done);
  });
}

// ---------------------------------------------------------------------------
// Operations and device sessions.

bool CEMIControl::runOperation(const Operation& operation, std::ostream* reply,
                               const std::function<bool()>& steps) {
  bool result = false;
  DeviceSession session(*this);
  if (!takeGateway(session, operation, reply)) return false;
  // From here a forced stop ends the running step at once; a requested stop
  // lets the running operation finish.
  const CEMIServiceStop::Waker cancel(options_.stop, [this] {
    if (options_.stop->forced()) cancelStep();
  });
  {
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = options_.stop != nullptr && options_.stop->forced();
    finishing_ = false;
  }
  try {
    if (openSession(session, operation.mode, operation.initLine)) {
      result = steps();
    } else if (operation.notOpenedLine != nullptr) {
      failLine(reply, operation.notOpenedLine);
    }
    const bool endMarker = (operation.endMarker == EndMarker::WhenStarted && session.started) ||
                           (operation.endMarker == EndMarker::WhenOpened && session.opened);
    if (endMarker) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        finishing_ = true;
      }
      clearMarker();
    }
  } catch (...) {
    QV_LOG(LOG_ALERT) << operation.unexpectedLine;
    result = false;
    if (operation.endMarker != EndMarker::Never) clearMarkerAfterError(session);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (cancelled_) {
    QV_LOG(LOG_WARNING) << "Service stopping: the operation on gateway " << logSafe(info.address) << ":" << info.port
                        << " was cut off.";
    result = false;
  }
  return result;
}

bool CEMIControl::takeGateway(DeviceSession& session, const Operation& operation, std::ostream* reply) {
  const auto key = gatewayKey(info.address, info.port);
  if (!key) {
    QV_LOG(LOG_ERROR) << "Invalid gateway address " << logSafe(info.address) << ":" << info.port
                      << ". Action aborted!";
    if (operation.notOpenedLine != nullptr) failLine(reply, operation.notOpenedLine);
    return false;
  }
  const CEMIClientState before = options_.client ? options_.client() : CEMIClientState::Present;
  const std::string gateway = info.address + ":" + std::to_string(info.port);
  session.gateway = std::make_unique<CEMIGatewayLock>(
      *key, std::chrono::milliseconds(options_.gatewayWaitMs), options_.gatewayQueue, options_.stop, [&gateway] {
        QV_LOG(LOG_INFO) << "Gateway " << gateway << " is busy with another request: this one waits for its turn.";
      });
  switch (session.gateway->outcome()) {
    case CEMIGatewayLock::Owned:
      break;
    case CEMIGatewayLock::Busy:
      QV_LOG(LOG_WARNING) << "Gateway " << gateway << " is busy: " << options_.gatewayQueue
                          << " requests wait for it already. Request refused.";
      if (reply != nullptr) *reply << "Gateway " << gateway << " is busy\n";
      return false;
    case CEMIGatewayLock::TimedOut:
      QV_LOG(LOG_ERROR) << "Gateway " << gateway << " stays busy with another request. Action aborted!";
      return false;
    case CEMIGatewayLock::Stopped:
      QV_LOG(LOG_NOTICE) << "Service stopping: the request for gateway " << gateway << " is not started.";
      return false;
  }
  if (options_.stop != nullptr && options_.stop->stopping()) {
    QV_LOG(LOG_NOTICE) << "Service stopping: the request for gateway " << gateway << " is not started.";
    return false;
  }
  if (session.gateway->waited() && options_.client) {
    const CEMIClientState now = options_.client();
    if (now == CEMIClientState::Gone ||
        (now == CEMIClientState::SendingEnded && before == CEMIClientState::Present)) {
      QV_LOG(LOG_NOTICE) << "The client of a request for gateway " << gateway
                         << " left while it waited: nothing is sent to the device.";
      return false;
    }
  }
  return true;
}

void CEMIControl::cancelStep() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = true;
    if (!active_ || finishing_ || !request_.inFlight()) return;
    request_.status = PropertyRequest::Failed;
  }
  completion_.wake();
}

bool CEMIControl::categorySteps(int code, const std::function<bool()>& schedules) {
  if (!readValue(nullptr, PROP_FIRMWARE, nullptr)) return false;
  switch (code) {
    case KW_SCHEDULES:
      return schedules();
    case KW_ASTRO:
    case KW_CALENDAR:
    case KW_EVENTS:
    case KW_LOGIC:
    case KW_OBJECTS:
    case KW_SCENES:
      return false;
    default:
      return true;
  }
}

bool CEMIControl::writeMarker(std::uint8_t value) {
  const std::uint8_t marker[] = {value};
  return writeValue(PROP_DOWNLOAD_MARKER, marker);
}

void CEMIControl::clearMarkerAfterError(const DeviceSession& session) noexcept {
  if (!session.opened) return;
  try {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      finishing_ = true;
    }
    clearMarker();
  } catch (...) {
  }
}

bool CEMIControl::clearMarker() {
  std::uint32_t dropsBefore;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    dropsBefore = deviceDrops_;
  }
  if (writeMarker(0)) return true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!deviceUp_ && deviceDrops_ == 0) return false;  // the device never came up
  }
  // A link that dropped while the write was under way (its report may follow
  // the failed write by a moment) is worth one more write once the server
  // has it back.
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::milliseconds(options_.stopMarkerMs);
  constexpr auto kDropReport = std::chrono::milliseconds(200);
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!active_ || serverFailed_) return false;
      const bool dropped = deviceDrops_ != dropsBefore || !deviceUp_;  // up once: it dropped since
      if (!dropped && Clock::now() - start >= kDropReport) return false;
      if (dropped && deviceUp_) break;
    }
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  QV_LOG(LOG_NOTICE) << "The device link came back: writing the download marker again.";
  {
    std::lock_guard<std::mutex> lock(mutex_);
    markerRetry_ = true;  // the device answers within stopMarkerMs, or the marker stays
  }
  const bool written = writeMarker(0);
  std::lock_guard<std::mutex> lock(mutex_);
  markerRetry_ = false;
  return written;
}

bool CEMIControl::openSession(DeviceSession& session, std::uint32_t mode, const char* initLine) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    request_.mode = mode;
    request_.status = mode == PropertyRequest::ModeDownload ? PropertyRequest::StartWrite : PropertyRequest::ReadCount;
    // No request sent yet: an object type outside the family, so that no
    // frame belongs to it.
    setHeader(request_.header, 0, PropertyKey{0xFFFF, 0});
    request_.remaining = 0;
    request_.asked = 0;
    completion_.reset();
    active_ = true;
    opening_ = true;
    connectedSeen_ = false;
    deviceUp_ = false;
    deviceDrops_ = 0;
    serverFailed_ = false;
    if (mode == PropertyRequest::ModeUpload && CEMILog::instance().enabled(LOG_DEBUG)) {
      dump_.open("cemi_upload_dump.log", std::ios::out | std::ios::trunc);
      if (dump_.is_open()) request_.stream = &dump_;
    }
  }
  session.started = true;
  openLink(initLine);
  std::unique_lock<std::mutex> lock(mutex_);
  waitForCompletion(lock);
  opening_ = false;
  session.opened = request_.status == PropertyRequest::Done;
  return session.opened;
}

void CEMIControl::closeSession(DeviceSession& session) {
  if (!session.started) return;
  try {
    closeLink();
  } catch (...) {
    QV_LOG(LOG_ALERT) << "Unexpected error while closing the device session.";
  }
  std::lock_guard<std::mutex> lock(mutex_);
  active_ = false;
  opening_ = false;
  request_.stream = nullptr;
  if (dump_.is_open()) dump_.close();
  session.started = false;
}

bool CEMIControl::waitForCompletion(std::unique_lock<std::mutex>& lock) {
  if (!active_) return request_.finished();
  if (cancelled_ && !finishing_) {
    // A forced stop: the step ends without waiting for the device.
    if (!request_.finished()) request_.status = PropertyRequest::Failed;
    return true;
  }
  const int timeoutMs =
      cancelled_ || markerRetry_ ? std::min(options_.timeoutMs, options_.stopMarkerMs) : options_.timeoutMs;
  const std::chrono::milliseconds timeout(timeoutMs);
  if (completion_.wait(lock, request_, timeout)) {
    // A device link that drops fails a transfer without a signal: the step
    // then ends with its time-out, and says so.
    if (request_.status == PropertyRequest::Failed && completion_.ranIntoDeadline()) logTimeOut();
    return true;
  }
  logTimeOut();
  return false;
}

void CEMIControl::logTimeOut() const {
  QV_LOG(LOG_NOTICE) << "Action for " << logSafe(info.address) << ":" << info.port << " timed out.";
}

void CEMIControl::failLine(std::ostream* reply, const std::string& line) {
  QV_LOG(LOG_DEBUG) << line;
  if (reply != nullptr) *reply << line << "\n";
}

std::string CEMIControl::firmwareText() const {
  return std::to_string(info.firmwareMajor) + "." + std::to_string(info.firmwareMinor) + "." +
         std::to_string(info.firmwareBuild);
}

}  // namespace cemi
