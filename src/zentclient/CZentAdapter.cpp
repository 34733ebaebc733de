#include "CZentAdapter.h"

#include "CNBStc.h"
#include "CZentClient.h"

namespace tovik {

bool CZentAdapter::detachItem(CZentItem*) { return false; }

bool CZentServiceAdapter::enterItem(CZentItem* item) {
  std::lock_guard guard(tablesLock_);
  return byId_.emplace(item->id(), item).second;
}

bool CZentServiceAdapter::acceptItem(CZentItem* item, bool ofThisKind) {
  if (!ofThisKind || !enterItem(item)) return false;
  item->setOwner(&connection_, this);
  return true;
}

bool CZentServiceAdapter::detachItem(CZentItem* item) {
  std::lock_guard guard(tablesLock_);
  auto it = byId_.find(item->id());
  if (it == byId_.end() || it->second != item) return false;
  byId_.erase(it);
  forgetChannels(item);
  // A request still waiting for its answer would hold its buffer until the
  // connection breaks; the answer can no longer be matched, so free it now.
  connection_.buffers().releaseByOwner(item->id());
  return true;
}

void CZentServiceAdapter::connectionLost() {
  std::lock_guard guard(tablesLock_);
  byChannel_.clear();
  for (auto& [id, item] : byId_) item->resetClosed();
}

CZentItem* CZentServiceAdapter::findById(std::uint32_t id) const {
  auto it = byId_.find(id);
  return it == byId_.end() ? nullptr : it->second;
}

CZentItem* CZentServiceAdapter::findByChannel(std::uint32_t channel) const {
  // Equal keys keep their order of entry, and lower_bound (unlike find) is
  // sure to name the first of them.
  auto it = byChannel_.lower_bound(channel);
  return it == byChannel_.end() || it->first != channel ? nullptr : it->second;
}

bool CZentServiceAdapter::contains(const CZentItem* item) const {
  auto it = byId_.find(item->id());
  return it != byId_.end() && it->second == item;
}

void CZentServiceAdapter::enterChannel(CZentItem* item, std::uint32_t channel) {
  forgetChannels(item);
  byChannel_.emplace(channel, item);
}

void CZentServiceAdapter::forgetChannels(const CZentItem* item) {
  for (auto it = byChannel_.begin(); it != byChannel_.end();) {
    it = it->second == item ? byChannel_.erase(it) : std::next(it);
  }
}

int CZentServiceAdapter::sendOpenRequest(std::uint32_t id, const std::function<int(CStc&)>& write) {
  auto backToClosed = [this, id] {
    std::lock_guard guard(tablesLock_);
    if (CZentItem* still = findById(id); still != nullptr && still->state() == CZentItem::Opening)
      still->resetClosed();
  };
  CNBuffer* buffer = connection_.acquireBuffer(id);
  if (buffer == nullptr) {
    backToClosed();
    return -1;
  }
  CNBStc out(buffer);
  if (int rc = write(out); rc != 0) {
    connection_.buffers().release(buffer);
    backToClosed();
    return rc;
  }
  const int sent = connection_.sendAndRelease(buffer);
  if (sent < 0) backToClosed();
  return sent;
}

void CZentServiceAdapter::recordOpenAnswer(CZentItem* item, bool accepted, std::uint32_t channel,
                                           std::uint8_t status) {
  if (accepted) {
    item->setOpened(channel, status);
    enterChannel(item, channel);
  } else {
    item->setRefused();
    forgetChannels(item);
  }
}

std::vector<CZentItem*> CZentServiceAdapter::itemsInIdOrder() const {
  std::lock_guard guard(tablesLock_);
  std::vector<CZentItem*> out;
  out.reserve(byId_.size());
  for (auto& [id, item] : byId_) out.push_back(item);
  return out;
}

}  // namespace tovik
