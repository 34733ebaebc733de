#include "CSimPropertyStore.h"

namespace sim {

void CSimPropertyStore::define(cemi::PropertyKey key, std::uint8_t elementSize, std::uint16_t maxCount,
                               bool readOnly) {
  CSimProperty& p = properties_[key];
  p.elementSize = elementSize == 0 ? 1 : elementSize;
  p.maxCount = maxCount;
  p.readOnly = readOnly;
  p.data.clear();
}

CSimProperty* CSimPropertyStore::find(cemi::PropertyKey key) {
  auto it = properties_.find(key);
  return it == properties_.end() ? nullptr : &it->second;
}

const CSimProperty* CSimPropertyStore::find(cemi::PropertyKey key) const {
  auto it = properties_.find(key);
  return it == properties_.end() ? nullptr : &it->second;
}

bool CSimPropertyStore::setElements(cemi::PropertyKey key, std::span<const std::uint8_t> bytes) {
  CSimProperty* p = find(key);
  if (p == nullptr || bytes.size() % p->elementSize != 0 || bytes.size() / p->elementSize > p->maxCount) return false;
  p->data.assign(bytes.begin(), bytes.end());
  return true;
}

bool CSimPropertyStore::setMaxCount(cemi::PropertyKey key, std::uint16_t maxCount) {
  CSimProperty* p = find(key);
  if (p == nullptr) return false;
  p->maxCount = maxCount;
  if (p->count() > maxCount) p->data.resize(std::size_t{maxCount} * p->elementSize);
  return true;
}

}  // namespace sim
