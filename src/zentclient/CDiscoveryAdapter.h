/// The adapter of the discovery block (0xA020..0xA02C, 0xF000, 0xF001):
/// opens CDiscovery sessions, asks for the information of every device the
/// server reports and hands the devices to the sessions' listeners.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>

#include "CNBuffer.h"
#include "CZentAdapter.h"

namespace tovik {

class CDiscovery;

class CDiscoveryAdapter : public CZentServiceAdapter {
 public:
  using CZentServiceAdapter::CZentServiceAdapter;

  /// Accepts only a CDiscovery whose id is not yet in the table.
  bool attachItem(CZentItem* item) override;
  /// Forgets the session (its owner may then destroy it).
  bool detachItem(CZentItem* item) override;
  /// Sends DISC_OPEN_REQ unless the session is not Closed or Refused.
  int openItem(CZentItem* item) override;
  /// Does nothing: a session is not reopened after a reconnection.
  bool reopenAll() override { return true; }
  bool handleFrame(std::uint16_t service, CStc& body) override;
  void connectionLost() override;
  /// Sends the queued information requests while buffers are free.
  void buffersAvailable() override;

  /// Information requests waiting for a free send buffer (for tests).
  std::size_t queuedRequests();

 private:
  bool onOpenRes(CStc& body);
  bool onStatus(std::uint16_t service, CStc& body);
  bool onDeviceFound(CStc& body);
  bool onInfoRes(CStc& body);
  /// Builds and sends DISC_INFO_REQ in `buffer`; false (buffer given back) on failure.
  bool sendInfoRequest(CNBuffer* buffer, std::uint32_t itemId, std::uint32_t handle);

  std::mutex queueMutex_;  // guards queue_
  std::deque<std::pair<std::uint32_t, std::uint32_t>> queue_;  // (item id, device handle), oldest first
};

}  // namespace tovik
