#include "CEMIScene.h"

namespace cemi {

CEMIScene::CEMIScene() = default;
CEMIScene::CEMIScene(std::int32_t, std::int32_t) {}
CEMIScene::CEMIScene(const std::uint8_t*, std::int32_t) {}
void CEMIScene::getData(std::uint8_t*) const {}
void CEMIScene::setAttribute(const char*, const char*, const CEMIObjectList*) {}
void CEMIScene::writeXml(std::ostream&) const {}

}  // namespace cemi
