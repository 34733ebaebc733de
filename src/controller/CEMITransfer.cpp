// Property transfers: the steps the operation thread starts and waits for,
// and the call-back side that answers each response with the next request.
// What the elements of a response become is CEMIRecords.cpp's.

#include <algorithm>
#include <array>
#include <cstdio>
#include <exception>
#include <functional>
#include <vector>

#include "CEMIControl.h"
#include "CEMILog.h"
#include "CEMIRouteTable.h"

namespace cemi {

namespace {

using Status = PropertyRequest::Status;

std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

void logUnaddressable(std::size_t count) {
  QV_LOG(LOG_WARNING) << "A table of " << count << " elements cannot be addressed by a 12-bit start index. "
                      << "Action aborted!";
}

}  // namespace

// ---------------------------------------------------------------------------
// Steps started by the operation thread.

void CEMIControl::prepareHeader(std::uint8_t code, PropertyKey property) {
  setHeader(request_.header, code, property);
}

bool CEMIControl::readProperty(std::ostream* reply, PropertyKey property, const char* logName) {
  // Element count first (start index 0), then the elements in chunks.
  const ReadStep step{property, true, logName, nullptr, true};
  return readSteps(reply, std::span(&step, 1));
}

bool CEMIControl::readValue(std::ostream* reply, PropertyKey property, const char* logName) {
  // One element, start index 1.
  const ReadStep step{property, false, logName, nullptr, true};
  return readSteps(reply, std::span(&step, 1));
}

std::size_t CEMIControl::runSteps(std::size_t count, const std::function<bool(std::size_t)>& start) {
  std::size_t at = 0;
  bool done = true;
  while (done && at < count) {
    std::unique_lock<std::mutex> lock(mutex_);
    done = false;
    if (!active_ || serverFailed_) break;
    // The run is known to the call-backs only while this step waits for it
    // (cleared with mutex_ held, however the step ends).
    struct ClearRun {
      CEMIControl& control;
      ~ClearRun() {
        control.run_ = nullptr;
        control.runSize_ = 0;
        control.runError_ = nullptr;
      }
    } clearRun{*this};
    run_ = &start;
    runSize_ = count;
    runAt_ = at;
    completion_.reset();
    if (!start(at)) break;
    waitForCompletion(lock);
    // The call-backs may have gone on through the run: the step that ended it counts.
    at = runAt_;
    // A step the call-backs could not send fails here, as if this thread had sent it.
    if (runError_) std::rethrow_exception(runError_);
    done = request_.status == PropertyRequest::Done;
    if (done) ++at;
  }
  return done ? count : at;
}

bool CEMIControl::readSteps(std::ostream* reply, std::span<const ReadStep> steps) {
  const std::size_t failed = runSteps(steps.size(), [&](std::size_t i) {
    startRead(steps[i]);
    return true;
  });
  if (failed == steps.size()) return true;
  if (steps[failed].logName != nullptr) {
    char line[128];
    std::snprintf(line, sizeof line, "ERROR: cannot retrieve %s.", steps[failed].logName);
    failLine(steps[failed].toReply ? reply : nullptr, line);
  }
  return false;
}

std::size_t CEMIControl::writeSteps(std::span<const WriteStep> steps) {
  return runSteps(steps.size(), [&](std::size_t i) { return startWrite(steps[i]); });
}

bool CEMIControl::writeValue(PropertyKey property, std::span<const std::uint8_t> data) {
  const WriteStep step{property, data, 0, nullptr, nullptr, nullptr};
  return writeSteps(std::span(&step, 1)) == 1;
}

namespace {

struct IdentityRead {
  const char* message;
  PropertyKey property;
};
// Each read names its property on failure; the calendar limit exists only
// from its firmware gate on.
constexpr IdentityRead kFirmwareRead{"Reading firmware version....", PROP_FIRMWARE};
constexpr IdentityRead kIdentityReads[] = {
    {"Reading serial number....", PROP_SERIAL_NUMBER},
    {"Reading MAC address....", PROP_MAC_ADDRESS},
    {"Reading variables constraint....", PROP_MAX_VARIABLES},
    {"Reading schedules constraint....", PROP_MAX_SCHEDULES},
    {"Reading events constraint....", PROP_MAX_EVENTS},
    {"Reading scenes constraint....", PROP_MAX_SCENES},
    {"Reading calendar constraint....", PROP_MAX_CALENDAR},
    {"Reading logic-modules constraint....", PROP_MAX_MODULES},
};

}  // namespace

bool CEMIControl::readFirmware(std::ostream* reply) {
  // The firmware read comes first, so the gates see the device's version.
  QV_LOG(LOG_DEBUG) << kFirmwareRead.message;
  return readValue(reply, kFirmwareRead.property, logNameOf(kFirmwareRead.property));
}

std::vector<CEMIControl::ReadStep> CEMIControl::identityReads() const {
  std::vector<ReadStep> run;
  for (const IdentityRead& read : kIdentityReads) {
    if (isFirmwareAtLeast(findProperty(read.property)->since))
      run.push_back(ReadStep{read.property, false, logNameOf(read.property), read.message, true});
  }
  return run;
}

bool CEMIControl::readIdentity(std::ostream* reply) {
  return readFirmware(reply) && readSteps(reply, identityReads());
}

// ---------------------------------------------------------------------------
// Call-back side. Each handler holds mutex_ for its whole handling, so that a
// response, the operation thread's next step and the disposal of the
// completion signal never overlap.

void CEMIControl::startRead(const ReadStep& step) {
  if (step.progress != nullptr) {
    QV_LOG(LOG_DEBUG) << step.progress;
  }
  prepareHeader(CEMI_PROP_READ_REQ, step.property);
  if (step.wholeTable) (void)setStartIndex(request_.header, 0);
  request_.status = step.wholeTable ? PropertyRequest::ReadCount : PropertyRequest::ReadData;
  request_.remaining = 1;
  request_.asked = 1;
  announced_ = step.wholeTable ? 0 : 1;
  sendHeader();
}

bool CEMIControl::startWrite(const WriteStep& step) {
  prepareHeader(CEMI_PROP_WRITE_REQ, step.property);
  routeWrite_ = step.route;
  request_.status = PropertyRequest::StartWrite;
  if (!step.stage && !step.route) {
    if (step.progress != nullptr) {
      QV_LOG(LOG_DEBUG) << step.progress;
    }
    std::vector<std::uint8_t> frame(request_.header.begin(), request_.header.end());
    frame.insert(frame.end(), step.value.begin(), step.value.end());
    sendFrame(frame);
    return true;
  }
  if (step.count > CEMI_MAX_INDEX) {
    logUnaddressable(step.count);
    request_.status = PropertyRequest::Failed;
    return false;
  }
  if (step.stage) step.stage();
  if (step.dumpName != nullptr && CEMILog::instance().enabled(LOG_DEBUG)) writeStagingDump(step.dumpName);
  if (step.progress != nullptr) {
    QV_LOG(LOG_DEBUG) << step.progress;
  }
  request_.remaining = static_cast<std::uint16_t>(step.count);
  sendNextChunk();
  return true;
}

void CEMIControl::signal() {
  if (!active_) return;
  if (request_.status == PropertyRequest::Done && run_ != nullptr && runAt_ + 1 < runSize_ && !cancelled_ &&
      !serverFailed_) {
    // The next step of the run goes out at once; its answers have the whole time-out.
    try {
      if ((*run_)(++runAt_)) {
        completion_.signal(false);
        return;
      }
      request_.status = PropertyRequest::Failed;
    } catch (...) {
      runError_ = std::current_exception();
      request_.status = PropertyRequest::Failed;
    }
  }
  completion_.signal(request_.finished());
}

void CEMIControl::finish(PropertyRequest::Status status) {
  request_.status = status;
  signal();
}

void CEMIControl::sendHeader() { sendFrame(request_.header); }

void CEMIControl::sendNextChunk() {
  const std::uint32_t status = request_.status;
  if (status == PropertyRequest::StartWrite) {
    // The element count, also when it is 0.
    (void)setStartIndex(request_.header, 0);
    (void)setElementCount(request_.header, 1);
    request_.status = PropertyRequest::WriteData;
    nextStart_ = 1;
    std::vector<std::uint8_t> frame(request_.header.begin(), request_.header.end());
    frame.push_back(static_cast<std::uint8_t>(request_.remaining >> 8));
    frame.push_back(static_cast<std::uint8_t>(request_.remaining & 0xFF));
    sendFrame(frame);
    return;
  }
  if (status != PropertyRequest::WriteData) return;

  std::vector<std::uint8_t> frame(request_.header.begin(), request_.header.end());
  unsigned n = 0;
  std::size_t elementSize = 0;
  if (routeWrite_) {
    n = std::min<unsigned>(request_.remaining, CEMI_MAX_CHUNK);
    if (n == 0) return finish(Status::Done);
    elementSize = elementSizeOf(PROP_ROUTE_TABLE);
    std::array<std::uint8_t, CEMIRouteTable::kChunkSize> chunk{};
    const std::size_t got = routeTable().takeChunk(chunk.data());
    if (got < n * elementSize) {
      QV_LOG(LOG_WARNING) << "The route table holds fewer bytes than announced. Action aborted!";
      return finish(Status::Failed);
    }
    request_.remaining = static_cast<std::uint16_t>(request_.remaining - n);
    frame.insert(frame.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n * elementSize));
  } else {
    if (!transfer_ || transfer_->isEmpty()) return finish(Status::Done);
    elementSize = transfer_->elementSize();
    std::vector<std::uint8_t> chunk(CEMI_MAX_CHUNK * elementSize);
    n = static_cast<unsigned>(transfer_->readElements(chunk.data()));
    if (n == 0) return finish(Status::Done);
    frame.insert(frame.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n * elementSize));
  }
  if (setStartIndex(request_.header, nextStart_) != CEMI_OK) {
    QV_LOG(LOG_WARNING) << "Start index " << nextStart_ << " cannot be addressed. Action aborted!";
    return finish(Status::Failed);
  }
  (void)setElementCount(request_.header, n);
  std::copy(request_.header.begin(), request_.header.end(), frame.begin());
  if (routeWrite_) {
    QV_LOG(LOG_DEBUG) << "sending data.... " << frame.size() << " Bytes";
  } else {
    QV_LOG(LOG_DEBUG) << "sending data.... " << frame.size() << " Bytes: " << n << "*" << elementSize;
  }
  sendFrame(frame);
}

void CEMIControl::handleConnected() {
  shielded([&] {
    CallbackLock lock(*this);
    QV_LOG(LOG_DEBUG) << "onStatusConnected....";
    deviceUp_ = true;
    // Only the first connected report of an opening session starts a step; a
    // report while an operation runs (the server re-establishing the device)
    // must not send anything over the running step.
    if (!opening_ || connectedSeen_) return;
    const std::uint32_t status = request_.status;
    if (status == PropertyRequest::StartWrite) {
      // A download session: the marker 1; the status stays StartWrite, so the
      // confirmation ends the step with Done.
      connectedSeen_ = true;
      prepareHeader(CEMI_PROP_WRITE_REQ, PROP_DOWNLOAD_MARKER);
      std::vector<std::uint8_t> frame(request_.header.begin(), request_.header.end());
      frame.push_back(1);
      sendFrame(frame);
    } else if (status == PropertyRequest::ReadCount) {
      // An upload session: the time stamp of the last download.
      connectedSeen_ = true;
      prepareHeader(CEMI_PROP_READ_REQ, PROP_TIME_STAMP);
      request_.status = PropertyRequest::ReadData;
      request_.remaining = 1;
      request_.asked = 1;
      sendHeader();
    }
  });
}

void CEMIControl::handleDisconnected() {
  shielded([&] {
    CallbackLock lock(*this);
    QV_LOG(LOG_DEBUG) << "onStatusDisconnected....";
    if (deviceUp_) ++deviceDrops_;  // a drop of a link that was up
    deviceUp_ = false;
    // No signal: the waiting step ends with its time-out.
    if (request_.movesElements()) request_.status = PropertyRequest::Failed;
  });
}

void CEMIControl::handleAck(std::int32_t result) {
  shielded([&] {
    CallbackLock lock(*this);
    QV_LOG(LOG_DEBUG) << "onDeviceConfigurationAck....";
    if (result == 0) return;
    QV_LOG(LOG_ERROR) << "Error " << result << ": onDeviceConfigurationAck.... Aborting!";
    if (request_.inFlight()) request_.status = PropertyRequest::Failed;
    signal();
  });
}

bool CEMIControl::belongsToRequest(const CEMIFrameHeader& header) const {
  return header.objectType == objectTypeOf(request_.header) && header.propertyId == request_.header[4];
}

void CEMIControl::handleFrame(std::span<const std::uint8_t> frame) {
  shielded([&] {
    CallbackLock lock(*this);
    QV_LOG(LOG_DEBUG) << "onDeviceConfiguration....";
    if (request_.stream != nullptr && CEMILog::instance().enabled(LOG_DEBUG)) dumpFrame(frame);
    CEMIFrameHeader header;
    if (readHeader(frame, header) != CEMI_OK) {
      QV_LOG(LOG_WARNING) << "Illegal frame length " << frame.size() << " encountered. Frame ignored.";
      return;
    }
    if (!request_.inFlight()) {
      QV_LOG(LOG_DEBUG) << "No property request pending: frame ignored.";
      return;
    }
    if (!belongsToRequest(header)) {
      QV_LOG(LOG_WARNING) << "Frame for object type " << header.objectType << " property " << int(header.propertyId)
                          << " does not belong to the pending request. Frame ignored.";
      return;
    }
    if (frame.size() == CEMI_HEADER_SIZE) {
      // A confirmation names the start index it confirms: one for an earlier
      // frame (a repeat) must not count for the frame in flight.
      if (header.startIndex != startIndexOf(request_.header)) {
        QV_LOG(LOG_WARNING) << "Confirmation at start index " << header.startIndex
                            << " does not answer the pending request. Frame ignored.";
        return;
      }
      handleConfirmation();
    } else {
      handleResponse(frame, header);
    }
  });
}

void CEMIControl::handleConfirmation() {
  const std::uint32_t status = request_.status;
  if (status == PropertyRequest::WriteData) {
    // The chunk just confirmed moves the start index on.
    nextStart_ = startIndexOf(request_.header) + elementCountOf(request_.header);
    sendNextChunk();
  } else if (status == PropertyRequest::StartWrite) {
    request_.status = PropertyRequest::Done;
  }
  signal();
}

void CEMIControl::handleResponse(std::span<const std::uint8_t> frame, const CEMIFrameHeader& header) {
  if (frame.size() > CEMI_MAX_FRAME) {
    QV_LOG(LOG_WARNING) << "Illegal frame length " << frame.size() << " encountered. Action aborted!";
    return finish(Status::Failed);
  }
  if (header.count == 0) {
    const int code = frame[CEMI_HEADER_SIZE];
    QV_LOG(LOG_ERROR) << "Device error " << code << ": " << deviceErrorText(code);
    return finish(Status::Failed);
  }
  const std::uint32_t status = request_.status;
  if (status == PropertyRequest::ReadCount) return handleCount(frame);
  if (status == PropertyRequest::ReadData) return handleElements(frame, header);
  signal();
}

void CEMIControl::handleCount(std::span<const std::uint8_t> frame) {
  // Any other length than a count, or the count 0, ends the read with nothing read.
  if (frame.size() != CEMI_HEADER_SIZE + 2) return finish(Status::Done);
  const unsigned count = be16(&frame[CEMI_HEADER_SIZE]);
  if (count > CEMI_MAX_INDEX) {
    logUnaddressable(count);
    return finish(Status::Failed);
  }
  request_.remaining = static_cast<std::uint16_t>(count);
  announced_ = count;
  if (count == 0) return finish(Status::Done);
  const unsigned ask = std::min(count, CEMI_MAX_CHUNK);
  (void)setStartIndex(request_.header, 1);
  (void)setElementCount(request_.header, ask);
  request_.asked = static_cast<std::uint16_t>(ask);
  request_.status = PropertyRequest::ReadData;
  sendHeader();
  signal();
}

void CEMIControl::handleElements(std::span<const std::uint8_t> frame, const CEMIFrameHeader& header) {
  const unsigned n = header.count;
  // An element response must answer exactly what was asked.
  if (header.startIndex != startIndexOf(request_.header) || n > request_.asked) {
    QV_LOG(LOG_WARNING) << "Response with start index " << header.startIndex << " and " << n
                        << " elements does not answer the pending request. Frame ignored.";
    return;
  }
  const DevicePropertyInfo* property = findProperty(header.key());
  if (checkResponse(frame, property == nullptr ? 0 : property->elementSize) != CEMI_OK) {
    QV_LOG(LOG_WARNING) << "Illegal frame length " << frame.size() << " encountered. Action aborted!";
    return finish(Status::Failed);
  }
  if (header.startIndex == 0) {
    QV_LOG(LOG_WARNING) << "Illegal start index value 0 encountered. Action aborted!";
    return finish(Status::Done);
  }
  if (!isKnownObjectType(header.objectType)) {
    QV_LOG(LOG_WARNING) << "Illegal interface encountered during upload. Action aborted!";
    return finish(Status::Done);
  }
  // Identifiers the family does not list are received and counted, not stored.
  if (property != nullptr && storeElements(*property, frame, header) == Stored::Ended) return signal();
  request_.remaining = static_cast<std::uint16_t>(request_.remaining - n);
  if (request_.remaining == 0) return finish(Status::Done);
  const unsigned next = header.startIndex + n;
  const unsigned ask = std::min<unsigned>(request_.remaining, CEMI_MAX_CHUNK);
  if (setStartIndex(request_.header, next) != CEMI_OK) return finish(Status::Failed);
  (void)setElementCount(request_.header, ask);
  request_.asked = static_cast<std::uint16_t>(ask);
  sendHeader();
  signal();
}

}  // namespace cemi
