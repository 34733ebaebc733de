#include "CSimGateway.h"

namespace sim {

CSimGateway::CSimGateway(CSimGatewayConfig config)
    : name_(std::move(config.name)),
      ip_(std::move(config.ip)),
      port_(config.port),
      projectId_(config.projectId),
      medium_(config.medium),
      knxipEndpoint_(std::move(config.knxipEndpoint)),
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

std::vector<std::uint8_t> CSimGateway::property(cemi::PropertyKey key) const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  const CSimProperty* p = store_.find(key);
  return p == nullptr ? std::vector<std::uint8_t>{} : p->data;
}

std::size_t CSimGateway::elementCount(cemi::PropertyKey key) const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  const CSimProperty* p = store_.find(key);
  return p == nullptr ? 0 : p->count();
}

bool CSimGateway::setProperty(cemi::PropertyKey key, std::span<const std::uint8_t> bytes) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return store_.setElements(key, bytes);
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

  const CSimDeviceFaults& faults = faults_;
  cemi::CEMIFrameHeader header;
  if (faults.silent) {
    CSimCemiResult result;
    (void)cemi::readHeader(frame, result.header);
    return result;
  }
  if (faults.negative && cemi::readHeader(frame, header) == cemi::CEMI_OK && header.key() == faults.negativeProperty) {
    CSimCemiResult result;
    result.header = header;
    result.response = cemi::makeNegativeResponse(frame, faults.negativeCode);
    return result;
  }
  CSimCemiResult result = handleCemiRequest(store_, frame);
  if (result.wrote) {
    changed_ = true;
    // The download marker back to 0 ends a write session.
    const cemi::CEMIFrameHeader& h = result.header;
    endsWriteSession = h.key() == cemi::PROP_DOWNLOAD_MARKER && h.startIndex == 1 &&
                       frame.size() > cemi::CEMI_HEADER_SIZE && frame[cemi::CEMI_HEADER_SIZE] == 0;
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
