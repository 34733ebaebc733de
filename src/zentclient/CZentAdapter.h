/// A service adapter of a connection: accepts the items of its service,
/// sends their open requests and routes the frames of its code block to
/// them. Adapters are owned by their connection; the back reference to it
/// lives as long as the adapter.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "CCriticalSection.h"
#include "CStc.h"
#include "CZentItem.h"

namespace tovik {

class CZentClient;

class CZentAdapter {
 public:
  explicit CZentAdapter(CZentClient& connection) : connection_(connection) {}
  virtual ~CZentAdapter() = default;
  CZentAdapter(const CZentAdapter&) = delete;
  CZentAdapter& operator=(const CZentAdapter&) = delete;

  /// Accepts the item if it is of this adapter's kind: records it and sets
  /// its connection and adapter. False when not accepted.
  virtual bool attachItem(CZentItem* item) = 0;
  /// Forgets the item; true if it was known. After it returns, no frame
  /// handler of this adapter works on the item any more.
  virtual bool detachItem(CZentItem* item);
  /// Sends the service's open request for one item. Returns the send result
  /// (bytes sent, or -1), a codec result code, or 0 when nothing was sent.
  virtual int openItem(CZentItem* item) = 0;
  /// Sends open requests for the adapter's items after a (re)connection.
  /// False when one of them could not be sent (on the connection thread: no
  /// send buffer was free at once).
  virtual bool reopenAll() = 0;
  /// Handles one received frame; true = consumed. `body` is bounded to the
  /// frame's body. REQUIRES: called on the connection thread.
  virtual bool handleFrame(std::uint16_t service, CStc& body) = 0;
  /// The connection broke: items go back to Closed with channel 0.
  /// REQUIRES: called on the connection thread.
  virtual void connectionLost() {}
  /// Send buffers have been freed; adapters with queued requests send them.
  virtual void buffersAvailable() {}

  CZentClient& connection() const { return connection_; }

 protected:
  CZentClient& connection_;
};

/// The two item tables every service adapter keeps (by item id, unique; by
/// server channel id, where a lookup finds the first item entered under it)
/// and the open/refuse bookkeeping the services share.
class CZentServiceAdapter : public CZentAdapter {
 public:
  using CZentAdapter::CZentAdapter;

  bool detachItem(CZentItem* item) override;
  void connectionLost() override;

 protected:
  /// Enters the item under its id; false if the id is already there.
  bool enterItem(CZentItem* item);
  /// attachItem for an adapter whose kind the item is of (`ofThisKind`):
  /// enters it and makes this adapter and its connection the item's owner.
  bool acceptItem(CZentItem* item, bool ofThisKind);
  /// REQUIRES: tablesLock_ held.
  CZentItem* findById(std::uint32_t id) const;
  CZentItem* findByChannel(std::uint32_t channel) const;
  bool contains(const CZentItem* item) const;
  void enterChannel(CZentItem* item, std::uint32_t channel);
  void forgetChannels(const CZentItem* item);
  std::vector<CZentItem*> itemsInIdOrder() const;
  /// Records the server's answer to an item's open request: Open on
  /// `channel` with the device status `status`, or Refused (and known under
  /// no channel). REQUIRES: tablesLock_ held.
  void recordOpenAnswer(CZentItem* item, bool accepted, std::uint32_t channel, std::uint8_t status);

  /// Sends the open request of the item `id`, which the caller has moved to
  /// Opening; `write` builds the frame in a pool buffer. When the frame cannot
  /// be built or sent, the item (if still there and Opening) goes back to
  /// Closed. Returns the send result (bytes sent, or -1) or `write`'s code.
  /// REQUIRES: tablesLock_ not held (the wait for a buffer may be long).
  int sendOpenRequest(std::uint32_t id, const std::function<int(CStc&)>& write);

  // Frame handlers run with this lock held, listener call-backs included, so
  // that detachItem (which takes it too) cannot return while a call-back for
  // the item is running: after removeItem the owner may destroy the item.
  // It is recursive, so a call-back may call back into the library.
  mutable CCriticalSection tablesLock_;
  std::map<std::uint32_t, CZentItem*> byId_;
  std::multimap<std::uint32_t, CZentItem*> byChannel_;
};

}  // namespace tovik
