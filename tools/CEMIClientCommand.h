/// The qvxml command line: global options, the seven sub-commands, their help
/// texts and the exit codes. main() only initialises libxml2 and calls
/// runClient with the process's streams.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace cemi {

// Exit codes of qvxml.
constexpr int QVXML_EXIT_OK = 0;      // the service reported success (or help was shown)
constexpr int QVXML_EXIT_FAILED = 1;  // the service answered with an error or a failure, or without a word
constexpr int QVXML_EXIT_USAGE = 2;   // bad usage or document, or the service could not be reached in time

/// Runs one qvxml command line (`args` without the program name). Reads a
/// document given as "-" from `in`; writes successful replies to `out`
/// (or to the file of -o), messages and failed replies to `err`.
/// Returns the exit code.
int runClient(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace cemi
