// qvxml: command-line client of the KNX gateway configuration service.
#include <libxml/parser.h>

#include <iostream>
#include <string>
#include <vector>

#include "CEMIClientCommand.h"

int main(int argc, char** argv) {
  xmlInitParser();
  std::vector<std::string> args(argv + 1, argv + argc);
  int rc = cemi::runClient(args, std::cin, std::cout, std::cerr);
  std::cout.flush();
  xmlCleanupParser();
  return rc;
}
