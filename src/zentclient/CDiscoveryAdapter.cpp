#include "CDiscoveryAdapter.h"

#include "CDiscovery.h"
#include "CNBStc.h"
#include "CZentClient.h"
#include "DeviceManagementFrames.h"
#include "DiscoveryFrames.h"

namespace tovik {

bool CDiscoveryAdapter::attachItem(CZentItem* item) {
  return acceptItem(item, dynamic_cast<CDiscovery*>(item) != nullptr);
}

bool CDiscoveryAdapter::detachItem(CZentItem* item) {
  if (dynamic_cast<CDiscovery*>(item) == nullptr) return false;
  return CZentServiceAdapter::detachItem(item);
}

int CDiscoveryAdapter::openItem(CZentItem* item) {
  auto* session = dynamic_cast<CDiscovery*>(item);
  if (session == nullptr) return 0;
  DiscOpenReq frame;
  {
    std::lock_guard guard(tablesLock_);
    if (!contains(session) || !session->beginOpening()) return 0;
    frame = {session->id(), session->searchParameter()};
  }
  return sendOpenRequest(frame.itemId, [&](CStc& out) { return writeDiscOpenReq(out, frame); });
}

bool CDiscoveryAdapter::handleFrame(std::uint16_t service, CStc& body) {
  std::lock_guard guard(tablesLock_);  // see tablesLock_: held through the call-backs
  switch (service) {
    case DISC_OPEN_RES:
      return onOpenRes(body);
    case DISC_STATUS_CONNECTING:
    case DISC_STATUS_RESERVED:
    case DISC_STATUS_STOPPED:
      return onStatus(service, body);
    case DISC_DEVICE_FOUND:
      return onDeviceFound(body);
    case DISC_INFO_RES:
      return onInfoRes(body);
    default:
      return false;  // DISC_PASSED_ON and every other code: passed on
  }
}

void CDiscoveryAdapter::connectionLost() {
  CZentServiceAdapter::connectionLost();
  std::lock_guard guard(queueMutex_);
  queue_.clear();  // their answers can no longer come
}

bool CDiscoveryAdapter::onOpenRes(CStc& body) {
  DmOpenRes frame;
  if (decodeField(body, FT_UINT32, frame.itemId) != 0 || decodeField(body, FT_INT32, frame.result) != 0) return false;
  CZentItem* item = findById(frame.itemId);
  if (item == nullptr) return false;
  // An acceptance without its channel and status counts as a refusal.
  const bool accepted = frame.result == 0 && decodeField(body, FT_UINT32, frame.channel) == 0 &&
                        decodeField(body, FT_UINT8, frame.status) == 0;
  recordOpenAnswer(item, accepted, frame.channel, frame.status);
  return true;
}

bool CDiscoveryAdapter::onStatus(std::uint16_t service, CStc& body) {
  std::uint32_t channel = 0;
  if (readChannelFrame(body, channel) != 0) return false;
  auto* session = static_cast<CDiscovery*>(findByChannel(channel));
  if (session == nullptr) return false;
  session->forEachListener([session, service](CDiscoveryListener* l) {
    if (service == DISC_STATUS_CONNECTING) {
      l->onStatusConnecting(session);
    } else if (service == DISC_STATUS_RESERVED) {
      l->onStatusReserved(session);
    } else {
      l->onStatusStopped(session);
    }
  });
  return true;
}

bool CDiscoveryAdapter::onDeviceFound(CStc& body) {
  DiscDeviceFound frame;
  if (readDiscDeviceFound(body, frame) != 0) return false;
  CZentItem* session = findByChannel(frame.channel);
  if (session == nullptr) return false;
  const std::uint32_t id = session->id();
  {
    std::lock_guard guard(queueMutex_);
    if (!queue_.empty()) {  // keep the order of the devices
      queue_.emplace_back(id, frame.handle);
      return true;
    }
  }
  // On the connection thread this never waits: only this thread frees the
  // buffers of answered requests. Without a free buffer the request waits in
  // the queue until an answer frees one.
  CNBuffer* buffer = connection_.acquireBuffer(id);
  if (buffer == nullptr) {
    std::lock_guard guard(queueMutex_);
    queue_.emplace_back(id, frame.handle);
    return true;
  }
  sendInfoRequest(buffer, id, frame.handle);
  return true;
}

bool CDiscoveryAdapter::sendInfoRequest(CNBuffer* buffer, std::uint32_t itemId, std::uint32_t handle) {
  CNBStc out(buffer);
  if (writeDiscInfoReq(out, {itemId, discoveryInfoRecords(handle)}) != 0) {
    connection_.buffers().release(buffer);
    return false;
  }
  return connection_.sendExpectingReply(buffer, itemId, handle) >= 0;
}

void CDiscoveryAdapter::buffersAvailable() {
  while (true) {
    {
      std::lock_guard guard(queueMutex_);
      if (queue_.empty()) return;
    }
    CNBuffer* buffer = connection_.buffers().tryAcquire(0);
    if (buffer == nullptr) return;
    std::pair<std::uint32_t, std::uint32_t> next;
    {
      std::lock_guard guard(queueMutex_);
      if (queue_.empty()) {
        connection_.buffers().release(buffer);
        return;
      }
      next = queue_.front();
      queue_.pop_front();
    }
    std::lock_guard guard(tablesLock_);
    if (findById(next.first) == nullptr) {  // the session is gone: its answer could not be matched
      connection_.buffers().release(buffer);
      continue;
    }
    sendInfoRequest(buffer, next.first, next.second);
  }
}

std::size_t CDiscoveryAdapter::queuedRequests() {
  std::lock_guard guard(queueMutex_);
  return queue_.size();
}

bool CDiscoveryAdapter::onInfoRes(CStc& body) {
  std::uint32_t id = 0;
  if (decodeField(body, FT_UINT32, id) != 0) return false;
  auto* session = static_cast<CDiscovery*>(findById(id));
  if (session == nullptr) return false;
  CNBuffer* request = connection_.buffers().findByOwner(id);
  if (request == nullptr) return false;
  std::int32_t result = 0;
  std::vector<CVTListEntry> values;
  if (decodeField(body, FT_INT32, result) != 0) result = ERR_SPACE;
  if (result == 0 && decodeField(body, FT_VALUES, values) != 0) result = ERR_SPACE;
  connection_.buffers().release(request);
  if (result == 0) session->addDevice(discoveryItemFromValues(values));
  return true;
}

}  // namespace tovik
