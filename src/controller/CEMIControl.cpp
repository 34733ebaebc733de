#include "CEMIControl.h"

#include <utility>

namespace cemi {

CEMIControl::CEMIControl(ControlOptions options) : options_(std::move(options)) {}

CEMIControl::~CEMIControl() = default;

// The device operations are not available in this build yet: each fails.
bool CEMIControl::download(std::ostream*) { return false; }
bool CEMIControl::downloadCategory(int, std::ostream*) { return false; }
bool CEMIControl::upload(std::ostream*) { return false; }
bool CEMIControl::uploadCategory(int, std::ostream*) { return false; }
bool CEMIControl::downloadRouteTable(std::ostream*) { return false; }
bool CEMIControl::uploadRouteTable(std::ostream*) { return false; }
void CEMIControl::search(std::ostream*) {}
void CEMIControl::writeConfigurationReport(std::ostream&) {}
void CEMIControl::writeCategoryReport(std::ostream&, int) {}
void CEMIControl::writeRouteReport(std::ostream&) {}

}  // namespace cemi
