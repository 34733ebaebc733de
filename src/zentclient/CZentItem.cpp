#include "CZentItem.h"

#include <atomic>

namespace tovik {

namespace {
std::atomic<std::uint32_t> g_lastItemId{0};

std::uint32_t nextItemId() {
  std::uint32_t id = g_lastItemId.fetch_add(1, std::memory_order_relaxed) + 1;
  if (id == 0) id = g_lastItemId.fetch_add(1, std::memory_order_relaxed) + 1;  // 0 is never an id
  return id;
}
}  // namespace

CZentItem::CZentItem() : id_(nextItemId()) {}
CZentItem::~CZentItem() = default;

CZentClient* CZentItem::connection() const {
  std::lock_guard guard(lock_);
  return connection_;
}
CZentAdapter* CZentItem::adapter() const {
  std::lock_guard guard(lock_);
  return adapter_;
}
std::uint32_t CZentItem::channel() const {
  std::lock_guard guard(lock_);
  return channel_;
}
std::uint8_t CZentItem::status() const {
  std::lock_guard guard(lock_);
  return status_;
}
CZentItem::State CZentItem::state() const {
  std::lock_guard guard(lock_);
  return state_;
}

void CZentItem::setOwner(CZentClient* connection, CZentAdapter* adapter) {
  std::lock_guard guard(lock_);
  connection_ = connection;
  adapter_ = adapter;
}
void CZentItem::setChannel(std::uint32_t channel) {
  std::lock_guard guard(lock_);
  channel_ = channel;
}
void CZentItem::setStatus(std::uint8_t status) {
  std::lock_guard guard(lock_);
  status_ = status;
}
void CZentItem::setState(State state) {
  std::lock_guard guard(lock_);
  state_ = state;
}

bool CZentItem::beginOpening() {
  std::lock_guard guard(lock_);
  if (state_ != Closed && state_ != Refused) return false;
  state_ = Opening;
  return true;
}

void CZentItem::setOpened(std::uint32_t channel, std::uint8_t status) {
  std::lock_guard guard(lock_);
  state_ = Open;
  channel_ = channel;
  status_ = status;
}

void CZentItem::setRefused() {
  std::lock_guard guard(lock_);
  state_ = Refused;
  channel_ = 0;
  status_ = 0;
}

void CZentItem::resetClosed() {
  std::lock_guard guard(lock_);
  state_ = Closed;
  channel_ = 0;
}

}  // namespace tovik
