// qvweb: the web front end of the KNX gateway configuration service.
#include <libxml/parser.h>
#include <signal.h>

#include <cstdlib>
#include <iostream>
#include <thread>

#include "CWebOptions.h"

int main(int argc, char** argv) {
  cemi::WebOptions options;
  const std::string problem = cemi::parseWebOptions(std::vector<std::string>(argv + 1, argv + argc),
                                                    std::getenv("STATE_DIRECTORY"), std::getenv("XDG_DATA_HOME"),
                                                    std::getenv("HOME"), &options);
  if (!problem.empty()) {
    std::cerr << "qvweb: " << problem << "\nTry 'qvweb --help'.\n";
    return 2;
  }
  if (options.help) {
    std::cout << cemi::kWebHelp;
    return 0;
  }
  if (options.version) {
    std::cout << "qvweb " << QV_VERSION << "\n";
    return 0;
  }
  xmlInitParser();

  // SIGTERM and SIGINT are taken by one thread that stops the server; every
  // other thread starts with them blocked.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  cemi::CWebServer server(options.settings);
  std::string error;
  if (!server.bind(&error)) {
    std::cerr << "qvweb: " << error << "\n";
    return 1;
  }
  const cemi::WebSettings& s = options.settings;
  const std::string host = s.listenHost.find(':') != std::string::npos ? "[" + s.listenHost + "]" : s.listenHost;
  std::cout << "qvweb: serving http://" << host << ":" << server.port() << "/ for";
  for (const cemi::WebSite& site : s.sites) std::cout << " " << site.name << " (" << cemi::endpointText(site.endpoint) << ")";
  std::cout << "; versions in " << s.dataDir << std::endl;

  std::thread waiter([&server, stopSignals] {
    int signalNumber = 0;
    sigwait(&stopSignals, &signalNumber);
    server.stop();
  });
  server.run();
  // run() also returns when listening fails; wake the waiter then.
  pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  std::cout << "qvweb: stopped" << std::endl;
  xmlCleanupParser();
  return 0;
}
