/// zentd's command line: where to listen, who may connect, how to search and
/// how to reach the gateways. Parsed into the options of the server library
/// and of the KNXnet/IP back end.
#pragma once

#include <string>
#include <vector>

#include "CKnxipBackend.h"
#include "CZentServer.h"

namespace zentd {

struct ZentdCommand {
  enum class Mode { Run, Help, Install, Uninstall };
  Mode mode = Mode::Run;
  zentserver::ServerOptions server;
  KnxipOptions knxip;
  bool verbose = false;
  std::vector<std::string> installArguments;  // Install: the options the unit runs zentd with
};

extern const char* const kUsage;

/// Parses the arguments after the program name. False with `error` set for
/// an unknown option, a missing or malformed value.
bool parseCommand(const std::vector<std::string>& args, ZentdCommand& command, std::string& error);

/// The host's first IPv4 address that is up and not loopback; 127.0.0.1 when
/// there is none.
std::string firstHostAddress();

}  // namespace zentd
