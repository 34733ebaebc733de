// Property transfers: the steps the operation thread starts and waits for,
// and the call-back side that answers each response with the next request.

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <functional>

#include "CEMIAdrTable.h"
#include "CEMIAssocTable.h"
#include "CEMICalendar.h"
#include "CEMIControl.h"
#include "CEMIEvent.h"
#include "CEMILog.h"
#include "CEMIModule.h"
#include "CEMIObject.h"
#include "CEMIRouteTable.h"
#include "CEMIScene.h"
#include "CEMISchedule.h"

namespace cemi {

namespace {

using Status = PropertyRequest::Status;

bool inFlight(std::uint32_t status) {
  return status == PropertyRequest::StartWrite || status == PropertyRequest::ReadCount ||
         status == PropertyRequest::WriteData || status == PropertyRequest::ReadData;
}

std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
std::int16_t le16(const std::uint8_t* p) { return static_cast<std::int16_t>(p[0] | (p[1] << 8)); }

std::string hexText(const std::uint8_t* bytes, std::size_t count, const char* format) {
  std::string text;
  char digits[4];
  for (std::size_t i = 0; i < count; ++i) {
    std::snprintf(digits, sizeof digits, format, bytes[i]);
    text += digits;
  }
  return text;
}

}  // namespace

// ---------------------------------------------------------------------------
// Steps started by the operation thread.

void CEMIControl::setHeader(std::uint8_t code, std::uint16_t objectType, std::uint8_t propertyId) {
  cemi::setHeader(request_.header, code, objectType, propertyId);
}

bool CEMIControl::readProperty(std::ostream* reply, std::uint16_t objectType, std::uint8_t propertyId,
                               const char* logName) {
  // Element count first (start index 0), then the elements in chunks.
  return readStep(reply, objectType, propertyId, PropertyRequest::ReadCount, 0, logName);
}

bool CEMIControl::readValue(std::ostream* reply, std::uint16_t objectType, std::uint8_t propertyId,
                            const char* logName) {
  // One element, start index 1.
  return readStep(reply, objectType, propertyId, PropertyRequest::ReadData, 1, logName);
}

bool CEMIControl::readStep(std::ostream* reply, std::uint16_t objectType, std::uint8_t propertyId,
                           std::uint32_t status, std::uint16_t announced, const char* logName) {
  bool done = false;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (active_) {
      setHeader(CEMI_PROP_READ_REQ, objectType, propertyId);
      if (status == PropertyRequest::ReadCount) (void)setStartIndex(request_.header, 0);
      request_.status = status;
      request_.remaining = 1;
      request_.asked = 1;
      announced_ = announced;
      completion_.reset();
      sendHeader();
      waitForCompletion(lock);
      done = request_.status == PropertyRequest::Done;
    }
  }
  if (!done && logName != nullptr) {
    char line[128];
    std::snprintf(line, sizeof line, "ERROR: cannot retrieve %s.", logName);
    failLine(reply, line);
  }
  return done;
}

bool CEMIControl::writeValue(std::uint16_t objectType, std::uint8_t propertyId, std::span<const std::uint8_t> data) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!active_) return false;
  setHeader(CEMI_PROP_WRITE_REQ, objectType, propertyId);
  request_.status = PropertyRequest::StartWrite;
  routeWrite_ = false;
  completion_.reset();
  std::vector<std::uint8_t> frame(request_.header.begin(), request_.header.end());
  frame.insert(frame.end(), data.begin(), data.end());
  sendFrame(frame);
  waitForCompletion(lock);
  return request_.status == PropertyRequest::Done;
}

bool CEMIControl::writeProperty(std::uint16_t objectType, std::uint8_t propertyId, std::size_t count,
                                const std::function<void()>& stage, const char* dumpName, const char* progress) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!active_) return false;
  if (count > CEMI_MAX_INDEX) {
    QV_LOG(LOG_WARNING) << "A table of " << count << " elements cannot be addressed by a 12-bit start index. "
                        << "Action aborted!";
    return false;
  }
  setHeader(CEMI_PROP_WRITE_REQ, objectType, propertyId);
  routeWrite_ = objectType == 50005;
  if (stage) stage();
  if (!routeWrite_ && dumpName != nullptr && CEMILog::instance().enabled(LOG_DEBUG)) writeStagingDump(dumpName);
  if (progress != nullptr) {
    QV_LOG(LOG_DEBUG) << progress;
  }
  request_.remaining = static_cast<std::uint16_t>(count);
  request_.status = PropertyRequest::StartWrite;
  completion_.reset();
  sendNextChunk();
  waitForCompletion(lock);
  routeWrite_ = false;
  return request_.status == PropertyRequest::Done;
}

bool CEMIControl::readIdentity(std::ostream* reply) {
  struct Step {
    const char* message;
    std::uint16_t objectType;
    std::uint8_t pid;
    const char* logName;
    bool gated;
  };
  static const Step steps[] = {
      {"Reading firmware version....", 0, 201, "firmware", false},
      {"Reading serial number....", 0, 11, "serial number", false},
      {"Reading MAC address....", 11, 64, "MAC address", false},
      {"Reading variables constraint....", 50003, 54, "variables constraint", false},
      {"Reading schedules constraint....", 50004, 201, "schedules constraint", false},
      {"Reading events constraint....", 50004, 202, "events constraint", false},
      {"Reading scenes constraint....", 50004, 203, "scenes constraint", false},
      {"Reading calendar constraint....", 50004, 208, "calendar constraint", true},
      {"Reading logic-modules constraint....", 50003, 53, "logic-modules constraint", false},
  };
  for (const Step& step : steps) {
    if (step.gated && !isFirmwareAtLeast(1, 1, 6)) continue;
    QV_LOG(LOG_DEBUG) << step.message;
    if (!readValue(reply, step.objectType, step.pid, step.logName)) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Staging. REQUIRES: mutex_ held (the call-backs read the buffer).

CEMIBuffer& CEMIControl::transferBuffer(std::size_t elements, std::size_t elementSize) {
  if (!transfer_) transfer_ = std::make_unique<CEMIBuffer>(elements, elementSize);
  transfer_->reserve(elements * elementSize);
  transfer_->setElementSize(elementSize);
  transfer_->setReadCount(CEMI_MAX_CHUNK);
  transfer_->setWriteCount(1);
  transfer_->reset();
  return *transfer_;
}

template <typename List>
void CEMIControl::stageItems(const List& items, std::size_t recordSize) {
  CEMIBuffer& buffer = transferBuffer(items.size(), recordSize);
  std::vector<std::uint8_t> record(recordSize);
  for (const auto& item : items) {
    std::fill(record.begin(), record.end(), std::uint8_t{0});
    item->getData(record.data());
    buffer.writeElements(record.data());
  }
}

template void CEMIControl::stageItems(const CEMIScheduleList&, std::size_t);
template void CEMIControl::stageItems(const CEMISceneList&, std::size_t);
template void CEMIControl::stageItems(const CEMIEventList&, std::size_t);
template void CEMIControl::stageItems(const CEMIModuleList&, std::size_t);

void CEMIControl::stageObjects() {
  CEMIBuffer& buffer = transferBuffer(objects().size() * 2, CEMIObject::LABEL_PART_SIZE);
  buffer.setWriteCount(2);
  std::uint8_t record[CEMIObject::RECORD_SIZE];
  for (const auto& object : objects()) {
    std::fill(std::begin(record), std::end(record), std::uint8_t{0});
    object->getData(record);
    buffer.writeElements(record);
  }
}

void CEMIControl::stageCalendar(int part) {
  CEMIBuffer& buffer = transferBuffer(calendar().size(), CEMICalendar::HALF_SIZE);
  std::uint8_t half[CEMICalendar::HALF_SIZE];
  for (const auto& entry : calendar()) {
    std::fill(std::begin(half), std::end(half), std::uint8_t{0});
    entry->getPart(half, part);
    buffer.writeElements(half);
  }
}

void CEMIControl::stageAstro() {
  const std::size_t count = static_cast<std::size_t>(std::clamp<int>(info.astroCount, 0, DeviceInfo::kAstroDays));
  CEMIBuffer& buffer = transferBuffer(count, 4);
  if (count == 0) return;
  std::vector<std::uint8_t> table(count * 4);
  for (std::size_t k = 0; k < count; ++k) {
    table[k * 4 + 0] = static_cast<std::uint8_t>(info.astro[k].sunrise >> 8);
    table[k * 4 + 1] = static_cast<std::uint8_t>(info.astro[k].sunrise & 0xFF);
    table[k * 4 + 2] = static_cast<std::uint8_t>(info.astro[k].sunset >> 8);
    table[k * 4 + 3] = static_cast<std::uint8_t>(info.astro[k].sunset & 0xFF);
  }
  buffer.setWriteCount(count);
  buffer.writeElements(table.data());
}

void CEMIControl::stagePeriods() {
  const std::size_t count = static_cast<std::size_t>(std::clamp<int>(info.periodCount, 0, DeviceInfo::kPeriodSlots));
  CEMIBuffer& buffer = transferBuffer(count, DeviceInfo::kPeriodLabelSize);
  if (count == 0) return;
  std::vector<std::uint8_t> table;
  for (std::size_t i = 0; i < count; ++i)
    table.insert(table.end(), info.periodLabels[i].begin(), info.periodLabels[i].end());
  buffer.setWriteCount(count);
  buffer.writeElements(table.data());
}

void CEMIControl::writeStagingDump(const char* name) {
  if (!transfer_ || transfer_->isEmpty()) return;
  std::ofstream file(std::string("cemi_dump_") + name + ".log", std::ios::out | std::ios::trunc);
  if (!file) return;
  CEMIHeader header = request_.header;
  unsigned start = 1;
  std::vector<std::uint8_t> chunk(CEMI_MAX_CHUNK * transfer_->elementSize());
  for (;;) {
    const std::size_t n = transfer_->readElements(chunk.data());
    if (n == 0) break;
    (void)setElementCount(header, static_cast<unsigned>(n));
    (void)setStartIndex(header, std::min<unsigned>(start, CEMI_MAX_INDEX));
    file << "CEMI FRAME: " << hexText(header.data(), header.size(), "%02X ") << "\nDATA:\n";
    const std::size_t bytes = n * transfer_->elementSize();
    for (std::size_t i = 0; i < bytes; ++i) {
      file << hexText(&chunk[i], 1, "%02X ");
      if (i % 10 == 9) file << "\n";
    }
    file << "\n";
    start += static_cast<unsigned>(n);
  }
  transfer_->rewind();
}

// ---------------------------------------------------------------------------
// Call-back side. Each handler holds mutex_ for its whole handling, so that a
// response, the operation thread's next step and the disposal of the
// completion signal never overlap.

void CEMIControl::signal() {
  if (active_) completion_.signal(request_.finished());
}

void CEMIControl::sendHeader() { sendFrame(request_.header); }

void CEMIControl::sendNextChunk() {
  const std::uint32_t status = request_.status;
  if (status == PropertyRequest::StartWrite) {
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
  if (routeWrite_) {
    n = std::min<unsigned>(request_.remaining, CEMI_MAX_CHUNK);
    if (n == 0) {
      request_.status = PropertyRequest::Done;
      signal();
      return;
    }
    std::array<std::uint8_t, CEMIRouteTable::kChunkSize> chunk{};
    const std::size_t got = routeTable().takeChunk(chunk.data());
    if (got < n * 8) {
      QV_LOG(LOG_WARNING) << "The route table holds fewer bytes than announced. Action aborted!";
      request_.status = PropertyRequest::Failed;
      signal();
      return;
    }
    request_.remaining = static_cast<std::uint16_t>(request_.remaining - n);
    frame.insert(frame.end(), chunk.begin(), chunk.begin() + n * 8);
  } else {
    if (!transfer_ || transfer_->isEmpty()) {
      request_.status = PropertyRequest::Done;
      signal();
      return;
    }
    std::vector<std::uint8_t> chunk(CEMI_MAX_CHUNK * transfer_->elementSize());
    n = static_cast<unsigned>(transfer_->readElements(chunk.data()));
    if (n == 0) {
      request_.status = PropertyRequest::Done;
      signal();
      return;
    }
    frame.insert(frame.end(), chunk.begin(), chunk.begin() + n * transfer_->elementSize());
  }
  if (setStartIndex(request_.header, nextStart_) != CEMI_OK) {
    QV_LOG(LOG_WARNING) << "Start index " << nextStart_ << " cannot be addressed. Action aborted!";
    request_.status = PropertyRequest::Failed;
    signal();
    return;
  }
  (void)setElementCount(request_.header, n);
  std::copy(request_.header.begin(), request_.header.end(), frame.begin());
  if (routeWrite_) {
    QV_LOG(LOG_DEBUG) << "sending data.... " << frame.size() << " Bytes";
  } else {
    QV_LOG(LOG_DEBUG) << "sending data.... " << frame.size() << " Bytes: " << n << "*" << transfer_->elementSize();
  }
  sendFrame(frame);
}

void CEMIControl::handleConnected() {
  CallbackLock lock(*this);
  QV_LOG(LOG_DEBUG) << "onStatusConnected....";
  // Only the first connected report of an opening session starts a step; a
  // report while an operation runs (the server re-establishing the device)
  // must not send anything over the running step.
  if (!opening_ || connectedSeen_) return;
  const std::uint32_t status = request_.status;
  if (status == PropertyRequest::StartWrite) {
    connectedSeen_ = true;
    setHeader(CEMI_PROP_WRITE_REQ, 50004, 52);
    const std::uint8_t frame[] = {request_.header[0], request_.header[1], request_.header[2], request_.header[3],
                                  request_.header[4], request_.header[5], request_.header[6], 1};
    sendFrame(frame);
  } else if (status == PropertyRequest::ReadCount) {
    connectedSeen_ = true;
    setHeader(CEMI_PROP_READ_REQ, 50004, 53);
    request_.status = PropertyRequest::ReadData;
    request_.remaining = 1;
    request_.asked = 1;
    sendHeader();
  }
}

void CEMIControl::handleDisconnected() {
  CallbackLock lock(*this);
  QV_LOG(LOG_DEBUG) << "onStatusDisconnected....";
  if ((request_.status & 0xF0) != 0) request_.status = PropertyRequest::Failed;
}

void CEMIControl::handleAck(std::int32_t result) {
  CallbackLock lock(*this);
  QV_LOG(LOG_DEBUG) << "onDeviceConfigurationAck....";
  if (result == 0) return;
  QV_LOG(LOG_ERROR) << "Error " << result << ": onDeviceConfigurationAck.... Aborting!";
  if (inFlight(request_.status)) request_.status = PropertyRequest::Failed;
  signal();
}

bool CEMIControl::belongsToRequest(const CEMIFrameHeader& header) const {
  return header.objectType == objectTypeOf(request_.header) && header.propertyId == request_.header[4];
}

void CEMIControl::handleFrame(std::span<const std::uint8_t> frame) {
  CallbackLock lock(*this);
  QV_LOG(LOG_DEBUG) << "onDeviceConfiguration....";
  if (request_.stream != nullptr && CEMILog::instance().enabled(LOG_DEBUG)) dumpFrame(frame);
  CEMIFrameHeader header;
  if (readHeader(frame, header) != CEMI_OK) {
    QV_LOG(LOG_WARNING) << "Illegal frame length " << frame.size() << " encountered. Frame ignored.";
    return;
  }
  if (!inFlight(request_.status)) {
    QV_LOG(LOG_DEBUG) << "No property request pending: frame ignored.";
    return;
  }
  if (!belongsToRequest(header)) {
    QV_LOG(LOG_WARNING) << "Frame for object type " << header.objectType << " property " << int(header.propertyId)
                        << " does not belong to the pending request. Frame ignored.";
    return;
  }
  if (frame.size() == CEMI_HEADER_SIZE) {
    handleConfirmation(header);
  } else {
    handleResponse(frame, header);
  }
}

void CEMIControl::handleConfirmation(const CEMIFrameHeader&) {
  const std::uint32_t status = request_.status;
  if (status == PropertyRequest::WriteData) {
    nextStart_ = startIndexOf(request_.header) + elementCountOf(request_.header);
    sendNextChunk();
  } else if (status == PropertyRequest::StartWrite) {
    request_.status = PropertyRequest::Done;
  }
  signal();
}

void CEMIControl::handleResponse(std::span<const std::uint8_t> frame, const CEMIFrameHeader& header) {
  const auto illegalLength = [&] {
    QV_LOG(LOG_WARNING) << "Illegal frame length " << frame.size() << " encountered. Action aborted!";
    request_.status = PropertyRequest::Failed;
    signal();
  };
  if (frame.size() > CEMI_MAX_FRAME) return illegalLength();
  const unsigned n = header.count;
  if (n == 0) {
    const int code = frame[CEMI_HEADER_SIZE];
    QV_LOG(LOG_ERROR) << "Device error " << code << ": " << deviceErrorText(code);
    request_.status = PropertyRequest::Failed;
    signal();
    return;
  }
  const std::uint32_t status = request_.status;
  if (status == PropertyRequest::ReadCount) {
    if (frame.size() == CEMI_HEADER_SIZE + 2) {
      const unsigned count = be16(&frame[CEMI_HEADER_SIZE]);
      if (count > CEMI_MAX_INDEX) {
        QV_LOG(LOG_WARNING) << "A table of " << count << " elements cannot be addressed by a 12-bit start index. "
                            << "Action aborted!";
        request_.status = PropertyRequest::Failed;
        signal();
        return;
      }
      request_.remaining = static_cast<std::uint16_t>(count);
      announced_ = count;
      if (count != 0) {
        const unsigned ask = std::min(count, CEMI_MAX_CHUNK);
        (void)setStartIndex(request_.header, 1);
        (void)setElementCount(request_.header, ask);
        request_.asked = static_cast<std::uint16_t>(ask);
        request_.status = PropertyRequest::ReadData;
        sendHeader();
        signal();
        return;
      }
    }
    request_.status = PropertyRequest::Done;
    signal();
    return;
  }
  if (status != PropertyRequest::ReadData) {
    signal();
    return;
  }
  // An element response: it must answer exactly what was asked.
  if (header.startIndex != startIndexOf(request_.header) || n > request_.asked) {
    QV_LOG(LOG_WARNING) << "Response with start index " << header.startIndex << " and " << n
                        << " elements does not answer the pending request. Frame ignored.";
    return;
  }
  const std::size_t elementSize = elementSizeOf(header.objectType, header.propertyId);
  if (checkResponse(frame, elementSize) != CEMI_OK) return illegalLength();
  if (header.startIndex == 0) {
    QV_LOG(LOG_WARNING) << "Illegal start index value 0 encountered. Action aborted!";
    request_.status = PropertyRequest::Done;
    signal();
    return;
  }
  if (!isKnownObjectType(header.objectType)) {
    QV_LOG(LOG_WARNING) << "Illegal interface encountered during upload. Action aborted!";
    request_.status = PropertyRequest::Done;
    signal();
    return;
  }
  if (storeElements(frame, header, elementSize) == Stored::Ended) {
    signal();
    return;
  }
  request_.remaining = static_cast<std::uint16_t>(request_.remaining - n);
  if (request_.remaining == 0) {
    request_.status = PropertyRequest::Done;
  } else {
    const unsigned next = header.startIndex + n;
    const unsigned ask = std::min<unsigned>(request_.remaining, CEMI_MAX_CHUNK);
    if (setStartIndex(request_.header, next) != CEMI_OK) {
      request_.status = PropertyRequest::Failed;
    } else {
      (void)setElementCount(request_.header, ask);
      request_.asked = static_cast<std::uint16_t>(ask);
      sendHeader();
    }
  }
  signal();
}

// ---------------------------------------------------------------------------
// Storing received elements. Element i of the frame (from 0) has the
// position s - 1 + i; nothing is stored past the end of a fixed table.

CEMIControl::Stored CEMIControl::storeElements(std::span<const std::uint8_t> frame, const CEMIFrameHeader& header,
                                               std::size_t size) {
  const unsigned s = header.startIndex;
  const unsigned n = header.count;
  const std::uint8_t* data = frame.data() + CEMI_HEADER_SIZE;
  const std::span<const std::uint8_t> elements(data, n * size);
  const auto element = [&](unsigned i) { return data + i * size; };
  const unsigned first = s - 1;  // position of element 0

  switch (header.objectType) {
    case 0:
      if (header.propertyId == 11) {
        info.serial = hexText(element(0), 6, "%02X");
      } else if (header.propertyId == 201) {
        info.firmwareMajor = data[0];
        info.firmwareMinor = data[1];
        info.firmwareBuild = be16(data + 2);
      }
      break;
    case 1:
    case 2: {
      if (header.propertyId != 201) break;
      if (first >= announced_) break;
      const std::size_t fit = std::min<std::size_t>(n, announced_ - first);
      if (header.objectType == 1) {
        if (!addressTable()) setAddressTable(std::make_unique<CEMIAdrTable>(announced_));
        addressTable()->appendData(data, fit);
      } else {
        if (!associationTable()) setAssociationTable(std::make_unique<CEMIAssocTable>(announced_));
        associationTable()->appendData(data, fit);
      }
      break;
    }
    case 11: {
      std::uint8_t* target = nullptr;
      std::size_t bytes = 0;
      switch (header.propertyId) {
        case 52: target = info.knxAddress.data(), bytes = 2; break;
        case 57: target = info.ipAddress.data(), bytes = 4; break;
        case 58: target = info.subnetMask.data(), bytes = 4; break;
        case 59: target = info.defaultGateway.data(), bytes = 4; break;
        case 63: target = info.dhcpServer.data(), bytes = 4; break;
        case 64: target = info.macAddress.data(), bytes = 6; break;
        case 65: target = info.setupMulticast.data(), bytes = 4; break;
        case 66: target = info.routingMulticast.data(), bytes = 4; break;
        default: break;
      }
      if (target != nullptr) std::copy(data, data + bytes, target);
      break;
    }
    case 50001:
      if (header.propertyId == 52) storeLabels(elements, s, n);
      if (header.propertyId == 53) return storeObjectTypes(elements, s, n);
      break;
    case 50002:
      switch (header.propertyId) {
        case 51: info.daylight = data[0]; break;
        case 52: std::copy(data, data + 4, info.timeServer.begin()); break;
        case 53:
          info.timeZone = (std::uint32_t{data[0]} << 24) | (std::uint32_t{data[1]} << 16) |
                          (std::uint32_t{data[2]} << 8) | data[3];
          break;
        case 54: info.timeInterval = be16(data); break;
        case 55: info.timeUpdate = be16(data); break;
        default: break;
      }
      break;
    case 50003:
      if (header.propertyId == 51) {
        for (unsigned i = 0; i < n; ++i)
          addModule(std::make_unique<CEMIModule>(element(i), static_cast<std::int32_t>(first + i)));
      } else if (header.propertyId == 53) {
        info.maxModules = be16(data);
      } else if (header.propertyId == 54) {
        info.maxVariables = be16(data);
      }
      break;
    case 50004:
      switch (header.propertyId) {
        case 53: {
          char stamp[32];
          std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d", 2000 + data[0], data[1], data[2],
                        data[3], data[4], data[5]);
          info.stamp = stamp;
          break;
        }
        case 60:
          for (unsigned i = 0; i < n; ++i)
            addSchedule(std::make_unique<CEMISchedule>(element(i), static_cast<std::int32_t>(first + i)));
          break;
        case 69:
          for (unsigned i = 0; i < n; ++i)
            addEvent(std::make_unique<CEMIEvent>(element(i), static_cast<std::int32_t>(first + i)));
          break;
        case 70:
          for (unsigned i = 0; i < n; ++i)
            addScene(std::make_unique<CEMIScene>(element(i), static_cast<std::int32_t>(first + i)));
          break;
        case 62:
          for (unsigned i = 0; i < n; ++i)
            addCalendarEntry(std::make_unique<CEMICalendar>(element(i), static_cast<std::int32_t>(first + i)));
          break;
        case 63:
          for (unsigned i = 0; i < n; ++i) {
            const std::size_t position = first + i;
            if (position < calendar().size()) calendar()[position]->setSecondPart(element(i));
          }
          break;
        case 201: info.maxSchedules = be16(data); break;
        case 202: info.maxEvents = be16(data); break;
        case 203: info.maxScenes = be16(data); break;
        case 208: info.maxCalendar = be16(data); break;
        case 205: {
          for (unsigned i = 0; i < n && first + i < DeviceInfo::kPeriodSlots; ++i) {
            auto& slot = info.periodLabels[first + i];
            bool ended = false;
            for (int b = 0; b < DeviceInfo::kPeriodLabelSize; ++b) {
              const std::uint8_t byte = element(i)[b];
              if (byte == 0) ended = true;
              slot[b] = ended ? 0 : byte;
            }
          }
          info.periodCount = static_cast<std::int16_t>(std::min<unsigned>(first + n, DeviceInfo::kPeriodSlots));
          break;
        }
        case 206: {
          for (unsigned i = 0; i < n && first + i < DeviceInfo::kAstroDays; ++i) {
            info.astro[first + i].sunrise = be16(element(i));
            info.astro[first + i].sunset = be16(element(i) + 2);
          }
          info.astroCount = static_cast<std::int16_t>(std::min<unsigned>(first + n, DeviceInfo::kAstroDays));
          break;
        }
        case 207:
          info.longitudeInt = le16(data);
          info.longitudeFrac = le16(data + 2);
          info.latitudeInt = le16(data + 4);
          info.latitudeFrac = le16(data + 6);
          break;
        default: break;
      }
      break;
    case 50005:
      if (header.propertyId == 201) {
        const std::size_t offset = std::size_t{first} * 8;
        if (offset < CEMIRouteTable::kCapacity) {
          const std::size_t bytes = std::min<std::size_t>(n * 8, CEMIRouteTable::kCapacity - offset);
          routeTable().appendData(data, bytes);
        }
      }
      break;
    default:
      break;
  }
  return Stored::Continue;
}

void CEMIControl::storeLabels(std::span<const std::uint8_t> elements, unsigned start, unsigned count) {
  for (unsigned i = 0; i < count; ++i) {
    const unsigned k = start + i;  // element number, from 1
    const std::int32_t id = static_cast<std::int32_t>((k - 1) / 2);
    if (objects().empty() || objects().back()->getId() != id) {
      if (!addObject(std::make_unique<CEMIObject>(id))) continue;  // the list is full
    }
    const std::uint8_t* label = elements.data() + i * CEMIObject::LABEL_PART_SIZE;
    objects().back()->setLabel(reinterpret_cast<const char*>(label), static_cast<int>((k - 1) % 2));
  }
}

CEMIControl::Stored CEMIControl::storeObjectTypes(std::span<const std::uint8_t> elements, unsigned start,
                                                  unsigned count) {
  const std::size_t size = objects().size();
  for (unsigned i = 0; i < count; ++i) {
    const std::size_t position = start - 1 + i;
    if (position >= size) {
      request_.status = PropertyRequest::Done;  // every object has been covered
      return Stored::Ended;
    }
    CEMIObject& object = *objects()[position];
    if (request_.mode == PropertyRequest::ModeUpload) {
      object.setType(elements[i]);
    } else if (object.getType() != elements[i]) {
      QV_LOG(LOG_WARNING) << "Object " << object.getId() << " has type " << object.getType()
                          << " in the configuration and " << int(elements[i]) << " on the device.";
      request_.status = PropertyRequest::Failed;
      return Stored::Ended;
    }
  }
  if (start - 1 + count == size) {
    request_.status = PropertyRequest::Done;
    return Stored::Ended;
  }
  return Stored::Continue;
}

void CEMIControl::dumpFrame(std::span<const std::uint8_t> frame) {
  std::ostream& out = *request_.stream;
  const std::size_t head = std::min(frame.size(), CEMI_HEADER_SIZE);
  out << hexText(frame.data(), head, "%02x ") << "\n";
  for (std::size_t i = head; i < frame.size(); ++i) {
    out << hexText(&frame[i], 1, "%02x ");
    if ((i - head) % 10 == 9) out << "\n";
  }
  out << "\n\n";
}

}  // namespace cemi
