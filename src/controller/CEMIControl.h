/// The device configuration controller of one front-end request: opens a
/// device session through the Zent server, moves property arrays to and from
/// the gateway, and writes the XML reports. Owns the configuration it holds
/// (items, tables, settings) and everything of its device session.
#pragma once

#include <ostream>
#include <string>

#include "CEMIConfiguration.h"

namespace cemi {

/// Where the Zent server is, and how long a device may take per response.
struct ControlOptions {
  std::string serverIP = "127.0.0.1";
  int serverPort = 3011;
  int timeoutMs = 20000;  // per response of the device
};

class CEMIControl : public CEMIConfiguration {
 public:
  explicit CEMIControl(ControlOptions options = {});
  ~CEMIControl() override;
  CEMIControl(const CEMIControl&) = delete;
  CEMIControl& operator=(const CEMIControl&) = delete;

  /// Each returns true on success and writes its own error lines to `reply`
  /// (which may be null) before the session's status line.
  bool download(std::ostream* reply);
  bool downloadCategory(int code, std::ostream* reply);
  bool upload(std::ostream* reply);
  bool uploadCategory(int code, std::ostream* reply);
  bool downloadRouteTable(std::ostream* reply);
  bool uploadRouteTable(std::ostream* reply);
  /// Writes the search report to `reply`.
  void search(std::ostream* reply);

  void writeConfigurationReport(std::ostream& out);
  void writeCategoryReport(std::ostream& out, int code);
  void writeRouteReport(std::ostream& out);

 private:
  ControlOptions options_;
};

}  // namespace cemi
