/// The adapter of the tunnelling block (0xA040..0xA053). This system creates
/// no tunnelling items: it accepts none and passes every frame on.
#pragma once

#include "CZentAdapter.h"

namespace tovik {

class CTunnellingAdapter : public CZentAdapter {
 public:
  static constexpr std::uint16_t kBlockFirst = 0xA040;
  static constexpr std::uint16_t kBlockLast = 0xA053;
  using CZentAdapter::CZentAdapter;
  bool attachItem(CZentItem*) override { return false; }
  int openItem(CZentItem*) override { return 0; }
  bool reopenAll() override { return true; }
  bool handleFrame(std::uint16_t, CStc&) override { return false; }
};

}  // namespace tovik
