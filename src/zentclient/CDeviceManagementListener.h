/// Call-backs of a device management session. All run on the connection
/// thread, in the order the frames arrive; every one but
/// onDeviceConfiguration does nothing by default.
#pragma once

#include <cstdint>
#include <vector>

namespace tovik {

class CDeviceManagement;

class CDeviceManagementListener {
 public:
  virtual ~CDeviceManagementListener() = default;
  /// The listener has just been added to the item.
  virtual void onAttach(CDeviceManagement* item) { (void)item; }
  /// The listener has just been removed, or the item is being destroyed with it still in its set.
  virtual void onDetach(CDeviceManagement* item) { (void)item; }
  /// The server is setting up the device connection.
  virtual void onStatusConnecting(CDeviceManagement* item) { (void)item; }
  /// Never called by the library.
  virtual void onStatusReserved(CDeviceManagement* item) { (void)item; }
  /// The device connection is up; requests may be sent.
  virtual void onStatusConnected(CDeviceManagement* item) { (void)item; }
  /// The device connection dropped.
  virtual void onStatusDisconnected(CDeviceManagement* item) { (void)item; }
  /// The server's acknowledgement of a frame sent with sendDeviceConfiguration:
  /// result 0 = passed on to the device; `context` is the value given with it.
  virtual void onDeviceConfigurationAck(CDeviceManagement* item, std::int32_t result, void* context) {
    (void)item;
    (void)result;
    (void)context;
  }
  /// A cEMI management frame from the device (possibly empty).
  virtual void onDeviceConfiguration(CDeviceManagement* item, const std::vector<std::uint8_t>& data) = 0;
};

}  // namespace tovik
