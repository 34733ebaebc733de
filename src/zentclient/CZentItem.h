/// Base of the service items (device management, discovery): an id from the
/// process-wide counter, the connection and adapter that accepted it, the
/// server's channel id, the device status byte and the open state. Items
/// belong to their creator, who removes them from the connection before
/// destroying them.
#pragma once

#include <cstdint>
#include <mutex>

#include "CCriticalSection.h"

namespace tovik {

class CZentAdapter;
class CZentClient;

class CZentItem {
 public:
  enum State : std::uint8_t { Closed = 0, Opening = 1, Open = 2, Refused = 3 };

  CZentItem();
  virtual ~CZentItem();
  CZentItem(const CZentItem&) = delete;
  CZentItem& operator=(const CZentItem&) = delete;

  /// Unique, never 0 (the counter skips 0 when it wraps).
  std::uint32_t id() const { return id_; }
  CZentClient* connection() const;
  CZentAdapter* adapter() const;
  std::uint32_t channel() const;
  std::uint8_t status() const;
  State state() const;

  // Used by the adapter that accepted the item.
  void setOwner(CZentClient* connection, CZentAdapter* adapter);
  void setChannel(std::uint32_t channel);
  void setStatus(std::uint8_t status);
  void setState(State state);
  /// Moves Closed or Refused to Opening; false (nothing changes) in any other state.
  bool beginOpening();
  /// The open response: Open with channel and status, or Refused with 0 and 0.
  void setOpened(std::uint32_t channel, std::uint8_t status);
  void setRefused();
  /// After a connection loss: Closed, channel 0.
  void resetClosed();

  /// Guards the item's fields.
  CCriticalSection& itemLock() const { return lock_; }

 private:
  const std::uint32_t id_;
  mutable CCriticalSection lock_;  // guards the fields below
  CZentClient* connection_ = nullptr;
  CZentAdapter* adapter_ = nullptr;
  std::uint32_t channel_ = 0;
  std::uint8_t status_ = 0;
  State state_ = Closed;
};

}  // namespace tovik
