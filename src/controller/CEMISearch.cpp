// Device search through the Zent server's discovery service.

#include <exception>

#include "CEMIControl.h"
#include "CEMILog.h"
#include "CEMIText.h"
#include "CZentClient.h"

namespace cemi {

namespace {

constexpr const char* kDeclaration = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n";

// The friendly name without the spaces and control bytes at its ends; bytes
// above 0x7F are ISO-8859-1 letters and stay.
std::string trimName(const std::string& name) {
  std::size_t begin = 0;
  std::size_t end = name.size();
  while (begin < end && static_cast<unsigned char>(name[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(name[end - 1]) <= 0x20) --end;
  return name.substr(begin, end - begin);
}

}  // namespace

void CEMIControl::search(std::ostream* reply) {
  QV_LOG(LOG_DEBUG) << "Connecting Configuration Manager..." << options_.serverIP << ":" << options_.serverPort;
  std::unique_ptr<tovik::CZentClient> client;
  try {
    client = std::make_unique<tovik::CZentClient>(options_.serverIP, static_cast<std::uint16_t>(options_.serverPort),
                                                  nullptr);
  } catch (...) {
    QV_LOG(LOG_ERROR) << "Unexpected error: device search aborted!";
    if (reply != nullptr) *reply << kDeclaration << "<gateways>\n</gateways>\n";
    return;
  }
  auto discovery = std::make_unique<tovik::CDiscovery>();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    completion_.reset();
    active_ = true;
    serverFailed_ = false;
    awaitingServer_ = true;
    request_.status = PropertyRequest::ReadCount;  // until the connection is up
  }
  client->setConnectionListener(this);
  client->start();
  bool reachable = false;
  {
    // A search added before the connection is up never sends its open
    // request: give the connection up to searchSettleMs (1 s) to come up. A
    // server that refuses the connection ends the search at once.
    std::unique_lock<std::mutex> lock(mutex_);
    completion_.wait(lock, request_, std::chrono::milliseconds(options_.searchSettleMs));
    awaitingServer_ = false;
    if (reply != nullptr) *reply << kDeclaration << "<gateways>\n";
    reachable = !serverFailed_;
    if (reachable) {
      completion_.reset();
      request_.status = PropertyRequest::ReadData;  // running until the server reports the stop
      searchReply_ = reply;
    }
  }
  try {
    if (reachable) {
      discovery->addListener(this);
      client->addItem(discovery.get());
      std::unique_lock<std::mutex> lock(mutex_);
      completion_.wait(lock, request_, std::chrono::milliseconds(options_.searchMs));
    }
  } catch (...) {
    QV_LOG(LOG_ERROR) << "Unexpected error: device search aborted!";
  }
  {
    // From here on no device is written: an element already started is
    // complete, because onDiscovery writes it under the same lock.
    std::lock_guard<std::mutex> lock(mutex_);
    active_ = false;
    searchReply_ = nullptr;
  }
  if (reply != nullptr) *reply << "</gateways>\n";
  client->removeItem(discovery.get());
  client->stop();
  client.reset();  // the adapter forgets the search with its connection
  discovery.reset();
}

void CEMIControl::onStatusStopped(tovik::CDiscovery*) {
  shielded([&] {
    CallbackLock lock(*this);
    finish(PropertyRequest::Done);
  });
}

void CEMIControl::onDiscovery(tovik::CDiscovery*, std::uint32_t index, tovik::CDiscoveryItem* item) {
  shielded([&] {
    CallbackLock lock(*this);
    QV_LOG(LOG_DEBUG) << "onDiscovery.... " << index;
    if (searchReply_ == nullptr || item == nullptr) return;
    const tovik::CHPAIUDP* endpoint = item->udpEndpoint();
    const tovik::DeviceDib* device = item->deviceDib();
    if (endpoint == nullptr || endpoint->hostProtocol != tovik::CHPAI::kIPv4Udp || device == nullptr) return;
    std::string serial;
    char digits[4];
    for (const std::uint8_t byte : device->serialNumber) {
      std::snprintf(digits, sizeof digits, "%02X", byte);
      serial += digits;
    }
    QV_LOG(LOG_DEBUG) << "Device Found Serial: " << serial;
    *searchReply_ << "<gateway name=\"" << xmlEscape(trimName(device->friendlyName)) << "\" ip=\""
                  << endpoint->addressText() << "\" port=\"" << endpoint->portNumber() << "\" serial=\"" << serial
                  << "\"  />\n";
  });
}

}  // namespace cemi
