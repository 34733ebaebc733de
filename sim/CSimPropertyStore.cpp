#include "CSimPropertyStore.h"

namespace sim {

void CSimPropertyStore::define(std::uint16_t objectType, std::uint8_t pid, std::uint8_t elementSize,
                               std::uint16_t maxCount, bool readOnly) {
  CSimProperty& p = properties_[CSimPropertyKey{objectType, pid}];
  p.elementSize = elementSize == 0 ? 1 : elementSize;
  p.maxCount = maxCount;
  p.readOnly = readOnly;
  p.data.clear();
}

CSimProperty* CSimPropertyStore::find(std::uint16_t objectType, std::uint8_t pid) {
  auto it = properties_.find(CSimPropertyKey{objectType, pid});
  return it == properties_.end() ? nullptr : &it->second;
}

const CSimProperty* CSimPropertyStore::find(std::uint16_t objectType, std::uint8_t pid) const {
  auto it = properties_.find(CSimPropertyKey{objectType, pid});
  return it == properties_.end() ? nullptr : &it->second;
}

bool CSimPropertyStore::setElements(std::uint16_t objectType, std::uint8_t pid,
                                    std::span<const std::uint8_t> bytes) {
  CSimProperty* p = find(objectType, pid);
  if (p == nullptr || bytes.size() % p->elementSize != 0 ||
      bytes.size() / p->elementSize > p->maxCount)
    return false;
  p->data.assign(bytes.begin(), bytes.end());
  return true;
}

bool CSimPropertyStore::setMaxCount(std::uint16_t objectType, std::uint8_t pid, std::uint16_t maxCount) {
  CSimProperty* p = find(objectType, pid);
  if (p == nullptr) return false;
  p->maxCount = maxCount;
  if (p->count() > maxCount) p->data.resize(std::size_t{maxCount} * p->elementSize);
  return true;
}

}  // namespace sim
