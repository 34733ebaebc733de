/// zentd under systemd: the unit "zentd.service" (Type=notify) in the unit
/// directory with the options it was installed with, its
/// "multi-user.target.wants" link, and the readiness notice. Functions
/// return 0 on success and -1 on failure.
#pragma once

#include <string>
#include <vector>

namespace zentd {

/// The unit text for `executable` run with `arguments`; empty when a word
/// holds a control character (it cannot be written into a unit safely).
std::string unitText(const std::string& executable, const std::vector<std::string>& arguments);
/// Writes the unit and its link; an existing unit is left alone (-1).
int installUnit(const std::string& executable, const std::vector<std::string>& arguments, std::string& message);
/// Removes the unit and its link; -1 when there is no unit.
int uninstallUnit(std::string& message);

}  // namespace zentd
