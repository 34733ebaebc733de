#include "CSimGateway.h"

namespace sim {

CSimGateway::CSimGateway(CSimGatewayConfig config)
    : name_(std::move(config.name)),
      ip_(std::move(config.ip)),
      port_(config.port),
      projectId_(config.projectId),
      medium_(config.medium),
      store_(std::move(config.properties)),
      faults_(config.faults) {}

CSimFaults CSimGateway::faults() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return faults_;
}

void CSimGateway::setFaults(const CSimFaults& faults) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  faults_ = faults;
}

std::vector<std::uint8_t> CSimGateway::property(std::uint16_t objectType, std::uint8_t pid) const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  const CSimProperty* p = store_.find(objectType, pid);
  return p == nullptr ? std::vector<std::uint8_t>{} : p->data;
}

std::size_t CSimGateway::elementCount(std::uint16_t objectType, std::uint8_t pid) const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  const CSimProperty* p = store_.find(objectType, pid);
  return p == nullptr ? 0 : p->count();
}

bool CSimGateway::setProperty(std::uint16_t objectType, std::uint8_t pid, std::span<const std::uint8_t> bytes) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return store_.setElements(objectType, pid, bytes);
}

CSimPropertyStore CSimGateway::snapshot() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return store_;
}

std::vector<CSimRequestRecord> CSimGateway::requests() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return {requests_.begin(), requests_.end()};
}

void CSimGateway::clearRequests() {
  std::lock_guard<std::mutex> lock(stateMutex_);
  requests_.clear();
}

CSimCemiResult CSimGateway::handleRequest(std::uint32_t channel, std::span<const std::uint8_t> frame,
                                          bool& endsWriteSession) {
  endsWriteSession = false;
  std::lock_guard<std::mutex> lock(stateMutex_);
  if (requests_.size() >= kMaxRecords) requests_.pop_front();
  requests_.push_back(CSimRequestRecord{channel, {frame.begin(), frame.end()}});

  CSimCemiHeader header;
  if (faults_.negative && parseCemiHeader(frame, header) && header.objectType == faults_.negativeObject &&
      header.pid == faults_.negativePid) {
    CSimCemiResult result;
    result.header = header;
    result.response = makeNegativeResponse(frame, faults_.negativeCode);
    return result;
  }
  CSimCemiResult result = handleCemiRequest(store_, frame);
  if (result.wrote) {
    changed_ = true;
    const CSimCemiHeader& h = result.header;
    endsWriteSession = h.objectType == OBJ_SCHEDULER && h.pid == PID_DOWNLOAD_MARKER && h.start == 1 &&
                       frame.size() > CEMI_HEADER_SIZE && frame[CEMI_HEADER_SIZE] == 0;
  }
  return result;
}

void CSimGateway::recordRequest(std::uint32_t channel, std::span<const std::uint8_t> frame) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  if (requests_.size() >= kMaxRecords) requests_.pop_front();
  requests_.push_back(CSimRequestRecord{channel, {frame.begin(), frame.end()}});
}

bool CSimGateway::takeChanged() {
  std::lock_guard<std::mutex> lock(stateMutex_);
  bool changed = changed_;
  changed_ = false;
  return changed;
}

}  // namespace sim
