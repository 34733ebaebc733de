#include "CDeviceManagementAdapter.h"

#include "CDeviceManagement.h"
#include "CNBStc.h"
#include "CZentClient.h"
#include "DeviceManagementFrames.h"
#include "ZentFieldCodec.h"

namespace tovik {

bool CDeviceManagementAdapter::attachItem(CZentItem* item) {
  return acceptItem(item, dynamic_cast<CDeviceManagement*>(item) != nullptr);
}

int CDeviceManagementAdapter::openItem(CZentItem* item) {
  auto* session = dynamic_cast<CDeviceManagement*>(item);
  if (session == nullptr) return 0;
  std::unique_ptr<CHPAI> device;
  std::uint32_t id = 0;
  {
    std::lock_guard guard(tablesLock_);
    if (!contains(session) || session->device() == nullptr || !session->beginOpening()) return 0;
    device = copyHpai(*session->device());
    id = session->id();
  }
  // From here on only the copies are used: the owner may remove the session meanwhile.
  return sendOpenRequest(id, [&](CStc& out) { return writeDmOpenReq(out, id, *device); });
}

bool CDeviceManagementAdapter::reopenAll() {
  bool sent = true;
  for (CZentItem* item : itemsInIdOrder()) sent = openItem(item) >= 0 && sent;
  return sent;
}

bool CDeviceManagementAdapter::handleFrame(std::uint16_t service, CStc& body) {
  std::lock_guard guard(tablesLock_);  // see tablesLock_: held through the call-backs
  switch (service) {
    case DM_OPEN_RES:
      return onOpenRes(body);
    case DM_STATUS_CONNECTING:
    case DM_STATUS_DISCONNECTED:
    case DM_STATUS_CONNECTED:
      return onStatus(service, body);
    case DM_CONFIG_IND:
      return onConfigInd(body);
    case DM_CONFIG_ACK:
      return onConfigAck(body);
    default:
      return false;  // DM_STATUS_RESERVED and every other code: passed on
  }
}

bool CDeviceManagementAdapter::onOpenRes(CStc& body) {
  DmOpenRes frame;
  if (readOpenRes(body, frame) != 0) return false;
  CZentItem* item = findById(frame.itemId);
  if (item == nullptr) return false;
  recordOpenAnswer(item, frame.result == 0, frame.channel, frame.status);
  return true;
}

bool CDeviceManagementAdapter::onStatus(std::uint16_t service, CStc& body) {
  std::uint32_t channel = 0;
  if (readChannelFrame(body, channel) != 0) return false;
  auto* session = static_cast<CDeviceManagement*>(findByChannel(channel));
  if (session == nullptr) return false;
  switch (service) {
    case DM_STATUS_CONNECTING:
      session->setStatus(DM_DEVICE_CONNECTING);
      session->forEachListener([session](CDeviceManagementListener* l) { l->onStatusConnecting(session); });
      break;
    case DM_STATUS_DISCONNECTED:
      session->setStatus(DM_DEVICE_DISCONNECTED);
      session->forEachListener([session](CDeviceManagementListener* l) { l->onStatusDisconnected(session); });
      break;
    default:
      session->setStatus(DM_DEVICE_CONNECTED);
      session->forEachListener([session](CDeviceManagementListener* l) { l->onStatusConnected(session); });
      break;
  }
  return true;
}

bool CDeviceManagementAdapter::onConfigInd(CStc& body) {
  std::uint32_t channel = 0;
  if (decodeField(body, FT_LONG, channel) != 0) return false;
  auto* session = static_cast<CDeviceManagement*>(findByChannel(channel));
  if (session == nullptr) return false;
  std::vector<std::uint8_t> data;
  if (decodeField(body, FT_BYTES, data) != 0) return false;
  session->forEachListener([session, &data](CDeviceManagementListener* l) { l->onDeviceConfiguration(session, data); });
  return true;
}

bool CDeviceManagementAdapter::onConfigAck(CStc& body) {
  std::uint32_t id = 0;
  if (decodeField(body, FT_UINT32, id) != 0) return false;
  auto* session = static_cast<CDeviceManagement*>(findById(id));
  if (session == nullptr) return false;
  CNBuffer* request = connection_.buffers().findByOwner(id);
  if (request == nullptr) return false;  // nothing waits for it (e.g. after a reconnection)
  std::int32_t result = 0;
  if (int rc = decodeField(body, FT_INT32, result); rc != 0) result = rc;  // a missing result reports ERR_SPACE (1)
  auto* context = reinterpret_cast<void*>(request->replyContext());
  connection_.buffers().release(request);
  session->forEachListener(
      [session, result, context](CDeviceManagementListener* l) { l->onDeviceConfigurationAck(session, result, context); });
  return true;
}

int CDeviceManagementAdapter::sendConfiguration(std::uint32_t itemId, std::uint32_t channel,
                                                const std::vector<std::uint8_t>& data, void* context) {
  CNBuffer* buffer = connection_.acquireBuffer(itemId);
  if (buffer == nullptr) return -1;
  CNBStc out(buffer);
  if (int rc = writeDmConfigReq(out, {itemId, channel, data}); rc != 0) {
    connection_.buffers().release(buffer);
    return rc;
  }
  return connection_.sendExpectingReply(buffer, itemId, reinterpret_cast<std::uintptr_t>(context));
}

}  // namespace tovik
