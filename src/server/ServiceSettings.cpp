#include "ServiceSettings.h"

namespace cemi {

bool isAllowedClient(std::uint32_t peer, const ServiceSettings& settings) {
  // The default always holds loopback: no need to ask the interfaces.
  if (!settings.allowedClients) return kLoopbackNetwork.contains(peer) || inNetworks(attachedNetworks(), peer);
  return inNetworks(*settings.allowedClients, peer);
}

}  // namespace cemi
