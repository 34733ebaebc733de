/// The device configuration controller of one front-end request: opens a
/// device session through the Zent server, moves property arrays to and from
/// the gateway in cEMI management frames, searches for gateways, and writes
/// the XML reports. Owns the configuration it holds (items, tables, settings),
/// its transfer buffer, and everything of its device or discovery session.
#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "CDeviceManagement.h"
#include "CDiscovery.h"
#include "CEMIBuffer.h"
#include "CEMIConfiguration.h"
#include "CEMIFrame.h"
#include "CEMIGatewayLock.h"
#include "CEMIPropertyRequest.h"

namespace tovik {
class CZentClient;
}

namespace cemi {

/// Where the Zent server is, and how long a device may take per response.
struct ControlOptions {
  std::string serverIP = "127.0.0.1";
  int serverPort = 3011;
  int timeoutMs = 20000;        // per response of the device
  int gatewayWaitMs = 600000;   // longest wait for another operation on the same gateway
  int searchMs = 30000;         // longest search
  int searchSettleMs = 1000;    // longest wait for the connection before the search is added
};

class CEMIControl : public tovik::CDeviceManagementListener,
                    public tovik::CDiscoveryListener,
                    public CEMIConfiguration {
 public:
  explicit CEMIControl(ControlOptions options = {});
  ~CEMIControl() override;
  CEMIControl(const CEMIControl&) = delete;
  CEMIControl& operator=(const CEMIControl&) = delete;

  /// Device operations of the requests set, put, get, peek, dlr and upr. Each
  /// opens and closes its own device session, returns true on success and
  /// writes its own error lines to `reply` (which may be null) before the
  /// session's status line. Operations on one gateway (address and port) run
  /// one at a time within the process.
  bool download(std::ostream* reply);
  bool downloadCategory(int code, std::ostream* reply);
  bool upload(std::ostream* reply);
  bool uploadCategory(int code, std::ostream* reply);
  bool downloadRouteTable(std::ostream* reply);
  bool uploadRouteTable(std::ostream* reply);
  /// Writes the search report to `reply` (null: nothing is written).
  void search(std::ostream* reply);

  /// Reports written after a successful operation.
  void writeConfigurationReport(std::ostream& out);
  void writeCategoryReport(std::ostream& out, int code);
  void writeRouteReport(std::ostream& out);

  /// True when the device's firmware is at least major.minor.build.
  bool isFirmwareAtLeast(int major, int minor, int build) const;

  // Call-backs of the client library, on its receiving thread.
  void onStatusConnected(tovik::CDeviceManagement* item) override;
  void onStatusDisconnected(tovik::CDeviceManagement* item) override;
  void onDeviceConfigurationAck(tovik::CDeviceManagement* item, std::int32_t result, void* context) override;
  void onDeviceConfiguration(tovik::CDeviceManagement* item, const std::vector<std::uint8_t>& data) override;
  void onStatusStopped(tovik::CDiscovery* discovery) override;
  void onDiscovery(tovik::CDiscovery* discovery, std::uint32_t index, tovik::CDiscoveryItem* item) override;

 protected:
  // The device link. The default goes through the Zent client library; the
  // handlers below are what the library's call-backs run.

  /// Creates the client connection and the device-management item for
  /// info.address and info.port and starts the connection; registers the
  /// controller as listener, logs `initLine` (when not null) and adds the
  /// item. May throw (a server address that does not convert).
  virtual void openLink(const char* initLine);
  /// Removes the listener and the item, stops the connection and destroys
  /// both. No call-back runs after it returns. Does nothing when not open.
  virtual void closeLink();
  /// Sends one management frame to the device.
  /// REQUIRES: mutex_ held.
  virtual void sendFrame(std::span<const std::uint8_t> frame);

  void handleConnected();
  void handleDisconnected();
  void handleAck(std::int32_t result);
  void handleFrame(std::span<const std::uint8_t> frame);

  const ControlOptions& options() const { return options_; }

 private:
  /// One device session of an operation: holds the gateway while the
  /// operation runs and closes the link on every path out of it.
  class DeviceSession {
   public:
    explicit DeviceSession(CEMIControl& control) : control_(control) {}
    ~DeviceSession() { control_.closeSession(*this); }
    DeviceSession(const DeviceSession&) = delete;
    DeviceSession& operator=(const DeviceSession&) = delete;

    bool started = false;  // the Zent server has been asked for the device
    bool opened = false;   // the device answered the opening step
    std::unique_ptr<CEMIGatewayLock> gateway;

   private:
    CEMIControl& control_;
  };
  enum class Stored { Continue, Ended };

  // Device session steps.
  bool openSession(DeviceSession& session, std::uint32_t mode, const char* initLine);
  void closeSession(DeviceSession& session);

  // Transfers; each runs one step and waits for its end.
  void setHeader(std::uint8_t code, std::uint16_t objectType, std::uint8_t propertyId);
  bool readProperty(std::ostream* reply, std::uint16_t objectType, std::uint8_t propertyId, const char* logName);
  bool readValue(std::ostream* reply, std::uint16_t objectType, std::uint8_t propertyId, const char* logName);
  /// One read step: the count read (status ReadCount) or a one-element read
  /// (ReadData); on failure writes "ERROR: cannot retrieve <logName>." when
  /// logName is given.
  bool readStep(std::ostream* reply, std::uint16_t objectType, std::uint8_t propertyId, std::uint32_t status,
                std::uint16_t announced, const char* logName);
  bool writeValue(std::uint16_t objectType, std::uint8_t propertyId, std::span<const std::uint8_t> data);
  /// Writes a table: `stage` fills the transfer buffer (it runs under
  /// mutex_; null for the route table, which hands out its own chunks).
  bool writeProperty(std::uint16_t objectType, std::uint8_t propertyId, std::size_t count,
                     const std::function<void()>& stage, const char* dumpName, const char* progress);
  bool readIdentity(std::ostream* reply);
  bool waitForCompletion(std::unique_lock<std::mutex>& lock);
  void failLine(std::ostream* reply, const std::string& line);

  // Staging of table writes (operation thread, before the first send).
  CEMIBuffer& transferBuffer(std::size_t elements, std::size_t elementSize);
  template <typename List>
  void stageItems(const List& items, std::size_t recordSize);
  void stageObjects();
  void stageCalendar(int part);
  void stageAstro();
  void stagePeriods();
  void writeStagingDump(const char* name);

  // Download and upload steps.
  bool checkLimits(std::ostream* reply);
  bool writeTimeSettings();
  bool writeMarker(std::uint8_t value);
  /// After an unexpected error: puts the download marker back to 0 when the
  /// device session had opened; never throws.
  void clearMarkerAfterError(const DeviceSession& session) noexcept;
  bool readNetworkSettings();
  bool readTimeSettings();
  void linkGroupAddresses();

  // Report parts.
  void writeReportHeader(std::ostream& out);
  std::string firmwareText() const;

  /// Held by a call-back for its whole handling: releases mutex_ and then
  /// wakes the operation thread when the handling finished its request.
  class CallbackLock {
   public:
    explicit CallbackLock(CEMIControl& control) : control_(control), lock_(control.mutex_) {}
    ~CallbackLock() {
      const bool wake = control_.completion_.takeWake();
      lock_.unlock();
      // The completion signal lives as long as the controller, and no
      // call-back runs after the link has been closed.
      if (wake) control_.completion_.wake();
    }
    CallbackLock(const CallbackLock&) = delete;
    CallbackLock& operator=(const CallbackLock&) = delete;

   private:
    CEMIControl& control_;
    std::unique_lock<std::mutex> lock_;
  };

  // Call-back side. REQUIRES: mutex_ held.
  void sendHeader();
  void sendNextChunk();
  void signal();
  void handleConfirmation(const CEMIFrameHeader& header);
  void handleResponse(std::span<const std::uint8_t> frame, const CEMIFrameHeader& header);
  Stored storeElements(std::span<const std::uint8_t> frame, const CEMIFrameHeader& header, std::size_t elementSize);
  Stored storeObjectTypes(std::span<const std::uint8_t> elements, unsigned start, unsigned count);
  void storeLabels(std::span<const std::uint8_t> elements, unsigned start, unsigned count);
  void dumpFrame(std::span<const std::uint8_t> frame);
  bool belongsToRequest(const CEMIFrameHeader& header) const;

  ControlOptions options_;

  // The meeting point of the operation thread and the call-backs: guards
  // request_ (but its atomic status), completion_ and active_, the transfer buffer's and
  // the route table's read positions, the item lists while a transfer runs,
  // opening_, connectedSeen_, announced_, dump_ and searchReply_. A call-back
  // holds it for its whole handling; the operation thread while it prepares
  // and sends a step, never while it waits.
  mutable std::mutex mutex_;
  PropertyRequest request_;
  CEMICompletion completion_;
  bool active_ = false;          // an operation waits on completion_: call-backs may signal it
  std::unique_ptr<CEMIBuffer> transfer_;        // created by the first staging
  bool opening_ = false;         // a device session is opening: onStatusConnected acts
  bool connectedSeen_ = false;   // the connected report of this opening has been handled
  bool routeWrite_ = false;      // the table write in flight takes its chunks from the route table
  std::uint32_t announced_ = 0;  // element count of the property being read
  unsigned nextStart_ = 1;       // start index of the next chunk of a table write
  std::ofstream dump_;           // upload dump file (log level 8)
  std::ostream* searchReply_ = nullptr;  // where onDiscovery writes; null once the report is closed

  // The device link (operation thread only).
  std::unique_ptr<tovik::CZentClient> client_;
  std::unique_ptr<tovik::CDeviceManagement> device_;
};

}  // namespace cemi
