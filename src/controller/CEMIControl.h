/// The device configuration controller of one front-end request: opens a
/// device session through the Zent server, moves property arrays to and from
/// the gateway in cEMI management frames, searches for gateways, and writes
/// the XML reports. Owns the configuration it holds (items, tables, settings),
/// its transfer buffer, and everything of its device or discovery session.
///
/// CEMIControl is one class over several files:
///   CEMIControl.h/.cpp    the class; the device link, device sessions, the one
///                         place that runs an operation, waiting, firmware gates
///   CEMITransfer.cpp      property transfers: the steps the operation thread
///                         starts and the call-back state machine that answers
///                         each response with the next request
///   CEMIRecords.cpp       device records: staging items for a table write,
///                         storing received elements, the debug dump files
///   CEMIDownload.cpp      set and put: limits, tables, time settings
///   CEMIUpload.cpp        get and peek: the reads, group address linking
///   CEMIReport.cpp        the report header, the configuration report and
///                         the category report
///   CEMIRouteTransfer.cpp dlr, upr and the route report
///   CEMISearch.cpp        search through the discovery service
/// Beside it: CEMIPropertyRequest.h (the pending request and the completion
/// signal), CEMIBuffer (the transfer buffer), CEMIGatewayLock (one operation
/// per gateway at a time). The frame and the device family's properties are
/// in src/device (CEMIFrame.h, CEMIDeviceFamily.h).
#pragma once

#include <cstdint>
#include <exception>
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
#include "CZentConnectionListener.h"
#include "CEMIBuffer.h"
#include "CEMIConfiguration.h"
#include "CEMIDeviceFamily.h"
#include "CEMIFrame.h"
#include "CEMIGatewayLock.h"
#include "CEMIPropertyRequest.h"
#include "CEMIServiceStop.h"

namespace tovik {
class CZentClient;
}

namespace cemi {

/// What can be seen of a request's client from its connection.
enum class CEMIClientState {
  Present,       // connected, nothing received since the request
  SendingEnded,  // it ended its sending side (it may still read the reply)
  Gone,          // the connection is closed or broken
};

/// Where the Zent server is, how long a device may take per response, and
/// how an operation waits for its gateway and learns of a stop.
struct ControlOptions {
  std::string serverIP = "127.0.0.1";
  int serverPort = 3011;
  int timeoutMs = 20000;        // per response of the device
  int gatewayWaitMs = 60000;    // longest wait for each operation ahead on the same gateway
  unsigned gatewayQueue = CEMIGatewayLock::kDefaultQueue;  // most operations waiting for one gateway
  int stopMarkerMs = 2000;      // per response once a stop is forced (the download marker reset)
  int searchMs = 30000;         // longest search
  int searchSettleMs = 1000;    // longest wait for the connection before the search is added
  /// The service's stop (null: never stops); must outlive the controller.
  CEMIServiceStop* stop = nullptr;
  /// The state of the request's client (empty: always present). An operation
  /// that waited for its gateway does no device work once its client has
  /// gone: a client that ended its sending side while it waited counts as gone.
  std::function<CEMIClientState()> client;
};

class CEMIControl : public tovik::CDeviceManagementListener,
                    public tovik::CDiscoveryListener,
                    public tovik::CZentConnectionListener,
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

  /// True when the device's firmware (as last read) is at least `gate`
  /// (FW_CALENDAR_AND_TIME, FW_CANCEL_PROCEDURE).
  bool isFirmwareAtLeast(const FirmwareVersion& gate) const;
  /// The device has period labels, the calendar and its limit, the time
  /// settings, the astro table and the location (FW_CALENDAR_AND_TIME).
  bool hasCalendarAndTime() const { return isFirmwareAtLeast(FW_CALENDAR_AND_TIME); }

  // Call-backs of the client library, on its receiving thread.
  void onStatusConnected(tovik::CDeviceManagement* item) override;
  void onStatusDisconnected(tovik::CDeviceManagement* item) override;
  void onDeviceConfigurationAck(tovik::CDeviceManagement* item, std::int32_t result, void* context) override;
  void onDeviceConfiguration(tovik::CDeviceManagement* item, const std::vector<std::uint8_t>& data) override;
  void onStatusStopped(tovik::CDiscovery* discovery) override;
  void onDiscovery(tovik::CDiscovery* discovery, std::uint32_t index, tovik::CDiscoveryItem* item) override;
  // The connection to the Zent server: a server that refuses it (nothing
  // listens) or drops it ends the running operation at once.
  void onConnectFailed(tovik::CZentClient& client, int error) override;
  void onConnected(tovik::CZentClient& client) override;
  void onConnectionLost(tovik::CZentClient& client) override;

 protected:
  // The device link. The default goes through the Zent client library; the
  // handle... functions below are what the library's call-backs run, so a
  // replacement link calls them the same way.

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

  // What the call-backs run, on the link's receiving thread. Each takes
  // mutex_ itself, for its whole handling, and wakes the operation thread
  // after releasing it. None lets an exception out (see shielded).
  // EXCLUDES: mutex_ (the caller must not hold it).
  void handleConnected();
  void handleDisconnected();
  void handleAck(std::int32_t result);
  void handleFrame(std::span<const std::uint8_t> frame);
  /// The Zent server cannot be reached (a connect attempt failed with the
  /// errno value `error`) or dropped the connection (`error` 0): logs it once
  /// per operation, fails the step in flight, and every later step of the
  /// operation fails without sending anything.
  void handleServerFailure(int error);
  /// The connection to the Zent server is up (ends a search's wait for it).
  void handleServerConnected();

  const ControlOptions& options() const { return options_; }

 private:
  /// Runs a call-back's body. An exception must not reach the link's
  /// receiving thread (it would end the process): it fails the step that
  /// waits instead, and the operation ends as after any unexpected error.
  template <typename Body>
  void shielded(Body&& body) noexcept {
    try {
      body();
    } catch (...) {
      failStep(std::current_exception());
    }
  }
  void failStep(std::exception_ptr error) noexcept;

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
  /// When an operation puts the download marker back to 0.
  enum class EndMarker {
    Never,        // upload operations
    WhenOpened,   // after the steps, once the session opened (put)
    WhenStarted,  // once the Zent server was asked for the device, opened or not (set, dlr)
  };
  /// What runOperation needs to know of an operation.
  struct Operation {
    PropertyRequest::Mode mode;
    const char* initLine;        // logged as the session opens, or null
    const char* notOpenedLine;   // logged and written to the reply when the session does not open, or null
    EndMarker endMarker;
    const char* unexpectedLine;  // logged at level 2 when the operation throws
  };

  // Operations and device sessions (CEMIControl.cpp).

  /// The one place an operation runs: takes the gateway, opens the device
  /// session, runs `steps` when it opened, puts the download marker back as
  /// `operation` says and closes the session on every path. An exception
  /// logs the operation's unexpected-error line, puts the marker back when
  /// the session had opened (for operations that write it) and gives false.
  /// Returns the result of `steps`, false when the session did not open.
  /// Nothing reaches the device when the service is stopping, the gateway's
  /// queue is full ("Gateway a.b.c.d:p is busy" to `reply`) or the client
  /// left while the operation waited for the gateway. A forced stop ends the
  /// running step; the marker is then put back within stopMarkerMs.
  bool runOperation(const Operation& operation, std::ostream* reply, const std::function<bool()>& steps);

  /// Takes the gateway for `session`; false (with its log line, and the busy
  /// line or, for an invalid address, the operation's not-opened line to
  /// `reply`) when the operation must not go on to the device.
  bool takeGateway(DeviceSession& session, const Operation& operation, std::ostream* reply);
  bool openSession(DeviceSession& session, std::uint32_t mode, const char* initLine);
  /// A forced stop: the running step ends now. Takes mutex_.
  void cancelStep();
  void closeSession(DeviceSession& session);

  // Transfers (CEMITransfer.cpp); each runs one step and waits for its end.
  /// Prepares request_.header (cemi::setHeader). REQUIRES: mutex_ held.
  void prepareHeader(std::uint8_t code, PropertyKey property);
  /// One read of a run of reads.
  struct ReadStep {
    PropertyKey property;
    bool wholeTable = false;           // the element count, then every element; else the one element at index 1
    const char* logName = nullptr;     // names the property in the failure line
    const char* progress = nullptr;    // logged as the read goes out
    bool toReply = false;              // the failure line also goes to the reply
  };
  bool readProperty(std::ostream* reply, PropertyKey property, const char* logName);
  bool readValue(std::ostream* reply, PropertyKey property, const char* logName);
  /// Reads `steps` in order. The call-back that ends one read sends the
  /// next, so a run wakes the operation thread once rather than once per
  /// read; each read still has the whole time-out for every answer. Stops at
  /// the first read that fails and, when it has a logName, logs
  /// "ERROR: cannot retrieve <logName>." (and writes it to `reply` when the
  /// step says so).
  bool readSteps(std::ostream* reply, std::span<const ReadStep> steps);
  /// One-element reads of `properties`, each named by its log name.
  static std::vector<ReadStep> valueReads(std::span<const PropertyKey> properties);
  /// One write of a run of writes: a table of `count` elements that `stage`
  /// puts into the transfer buffer (under mutex_), or, without `stage`, the
  /// one element `value` at index 1.
  struct WriteStep {
    PropertyKey property;
    std::span<const std::uint8_t> value;  // a one-element write; must outlive the run
    std::size_t count = 0;
    std::function<void()> stage;
    const char* dumpName = nullptr;  // staging dump "cemi_dump_<name>.log" (level 8)
    const char* progress = nullptr;  // logged as the write starts
    bool route = false;              // the route table: its chunks come from routeTable(), not a stage
  };
  /// Writes `steps` in order, each sent by the call-back that ends the one
  /// before, as readSteps does. Returns the index of the write that failed,
  /// or steps.size() when all were taken.
  std::size_t writeSteps(std::span<const WriteStep> steps);
  bool writeValue(PropertyKey property, std::span<const std::uint8_t> data);
  /// The driver of readSteps and writeSteps: `start` sends step i (false
  /// when it cannot: the step fails unsent). Returns the index of the step
  /// that failed, or `count`.
  std::size_t runSteps(std::size_t count, const std::function<bool(std::size_t)>& start);
  /// The firmware read, whose version gates what else is read.
  bool readFirmware(std::ostream* reply);
  /// The identity reads the firmware lets through; their failures go to the reply.
  std::vector<ReadStep> identityReads() const;
  bool readIdentity(std::ostream* reply);
  bool waitForCompletion(std::unique_lock<std::mutex>& lock);
  /// "Action for <address>:<port> timed out." at level 6.
  void logTimeOut() const;
  /// Logs `line` at level 8 and writes it to `reply` when there is one.
  void failLine(std::ostream* reply, const std::string& line);

  // Staging of table writes (CEMIRecords.cpp; operation thread, before the
  // first send).
  CEMIBuffer& transferBuffer(std::size_t elements, std::size_t elementSize);
  template <typename List>
  void stageItems(const List& items, std::size_t recordSize);
  void stageObjects();
  void stageCalendar(int part);
  void stageAstro();
  void stagePeriods();
  void writeStagingDump(const char* name);

  // Download and upload steps (CEMIDownload.cpp, CEMIUpload.cpp).
  /// The steps of put and peek: the firmware read, then by category code the
  /// schedules moved by `schedules`, the other categories of a whole
  /// configuration refused (false), any other left untouched (true).
  bool categorySteps(int code, const std::function<bool()>& schedules);

  /// One table write of a download.
  struct TableWrite {
    PropertyKey property;
    std::size_t count;            // elements announced
    std::function<void()> stage;  // fills the transfer buffer
    const char* dumpName;         // staging dump "cemi_dump_<name>.log"
    std::string progress;         // logged before the write
    const char* failure;          // written to the reply when the write fails
  };
  bool writeTable(const TableWrite& table, std::ostream* reply);
  TableWrite scheduleTable();

  /// True (and logged) when the document held settings that the device
  /// records cannot hold as written: a download of it sends nothing.
  bool refusesDocument() const;
  bool downloadSteps(std::ostream* reply);
  bool checkLimits(std::ostream* reply);
  bool checkObjectTypes(std::ostream* reply);
  /// The tables, the time and location settings (firmware with calendar and
  /// time) and the time stamp, as one run of writes.
  bool writeConfiguration(std::ostream* reply);
  bool writeMarker(std::uint8_t value);
  /// Puts the download marker back to 0. When the write fails because the
  /// device link dropped meanwhile and the server brings it back within
  /// stopMarkerMs, the write is made once more over it.
  bool clearMarker();
  /// After an unexpected error: puts the download marker back to 0 when the
  /// device session had opened; never throws.
  void clearMarkerAfterError(const DeviceSession& session) noexcept;
  bool uploadSteps(std::ostream* reply);
  static std::vector<ReadStep> networkReads();
  std::vector<ReadStep> timeReads() const;
  void linkGroupAddresses();

  // Report parts (CEMIReport.cpp).
  void writeReportHeader(std::ostream& out);
  void writeConstraints(std::ostream& out);
  void writeVariables(std::ostream& out);
  void writeProcedures(std::ostream& out);
  void writeAstro(std::ostream& out);
  void writePeriods(std::ostream& out);
  void writeScenes(std::ostream& out);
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

  // Call-back side (CEMITransfer.cpp, storing in CEMIRecords.cpp).
  // REQUIRES: mutex_ held.
  void sendHeader();
  void sendNextChunk();
  /// Sends the read `step` (readSteps). REQUIRES: mutex_ held.
  void startRead(const ReadStep& step);
  /// Stages and sends the write `step` (writeSteps); false when its table
  /// cannot be addressed. REQUIRES: mutex_ held.
  bool startWrite(const WriteStep& step);
  /// Signals completion; a step that ended well in a run sends the next one
  /// instead of waking the operation thread.
  void signal();
  /// Ends the transfer with `status` (Done or Failed) and signals.
  void finish(PropertyRequest::Status status);
  void handleConfirmation();
  void handleResponse(std::span<const std::uint8_t> frame, const CEMIFrameHeader& header);
  void handleCount(std::span<const std::uint8_t> frame);
  void handleElements(std::span<const std::uint8_t> frame, const CEMIFrameHeader& header);
  /// What storing a response did: the transfer goes on, or the storing
  /// ended it (status set, not yet signalled).
  enum class Stored { Continue, Ended };
  /// Stores the elements of a response to `property`.
  Stored storeElements(const DevicePropertyInfo& property, std::span<const std::uint8_t> frame,
                       const CEMIFrameHeader& header);
  Stored storeObjectTypes(std::span<const std::uint8_t> elements, unsigned start, unsigned count);
  void storeLabels(std::span<const std::uint8_t> elements, unsigned start, unsigned count);
  void dumpFrame(std::span<const std::uint8_t> frame);
  /// "2006-03-01 12:00:05" of a time stamp's six bytes (PROP_TIME_STAMP).
  static std::string stampText(const std::uint8_t* stamp);
  bool belongsToRequest(const CEMIFrameHeader& header) const;

  ControlOptions options_;

  // The meeting point of the operation thread and the call-backs: guards
  // request_ (but its atomic status), completion_, active_, cancelled_ and
  // finishing_, the transfer buffer's and the route table's read positions,
  // the item lists while a transfer runs, opening_, connectedSeen_,
  // deviceUp_, deviceDrops_, markerRetry_,
  // announced_, the read run, dump_, searchReply_, serverFailed_ and awaitingServer_. A
  // call-back holds it for its whole handling; the operation thread while it
  // prepares and sends a step, never while it waits.
  mutable std::mutex mutex_;
  PropertyRequest request_;
  CEMICompletion completion_;
  bool active_ = false;          // an operation waits on completion_: call-backs may signal it
  bool cancelled_ = false;       // a forced stop: steps fail at once, but the marker reset
  bool finishing_ = false;       // the operation puts the download marker back (not cancelled)
  std::unique_ptr<CEMIBuffer> transfer_;        // created by the first staging
  bool opening_ = false;         // a device session is opening: onStatusConnected acts
  bool connectedSeen_ = false;   // the connected report of this opening has been handled
  bool deviceUp_ = false;        // the last device report was "connected"
  bool markerRetry_ = false;     // the marker is written again after a drop: short time-outs
  std::uint32_t deviceDrops_ = 0;  // drops of the device link after it was up, this session
  bool routeWrite_ = false;      // the table write in flight takes its chunks from the route table
  std::uint32_t announced_ = 0;  // element count of the property being read
  const std::function<bool(std::size_t)>* run_ = nullptr;  // sends step i of the run under way (runSteps)
  std::size_t runSize_ = 0;                                 // steps of that run
  std::size_t runAt_ = 0;                                   // the step of the run in flight
  std::exception_ptr runError_;                             // what sending the next step of the run threw
  unsigned nextStart_ = 1;       // start index of the next chunk of a table write
  std::ofstream dump_;           // upload dump file (log level 8)
  std::ostream* searchReply_ = nullptr;  // where onDiscovery writes; null once the report is closed
  bool serverFailed_ = false;    // the Zent server refused or dropped this operation's connection
  bool awaitingServer_ = false;  // a search waits for the connection to come up

  // The device link (operation thread only).
  std::unique_ptr<tovik::CZentClient> client_;
  std::unique_ptr<tovik::CDeviceManagement> device_;
};

}  // namespace cemi
