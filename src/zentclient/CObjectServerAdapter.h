/// The adapter of the object-server block (0xA060..0xA073). This system
/// creates no object-server items: it accepts none and passes every frame on.
#pragma once

#include "CZentAdapter.h"

namespace tovik {

class CObjectServerAdapter : public CZentAdapter {
 public:
  static constexpr std::uint16_t kBlockFirst = 0xA060;
  static constexpr std::uint16_t kBlockLast = 0xA073;
  using CZentAdapter::CZentAdapter;
  bool attachItem(CZentItem*) override { return false; }
  int openItem(CZentItem*) override { return 0; }
  bool reopenAll() override { return true; }
  bool handleFrame(std::uint16_t, CStc&) override { return false; }
};

}  // namespace tovik
