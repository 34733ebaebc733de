#include "CEMIService.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <malloc.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <libxml/parser.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include <commoncpp/commoncpp.h>

#include "CDataFile.h"
#include "CEMIDescriptor.h"
#include "CEMIEventLog.h"
#include "CEMIInstall.h"
#include "CEMILog.h"
#include "CEMIServiceStop.h"
#include "CEMISession.h"
#include "CEMISessionTracker.h"
#include "CEMISettings.h"
#include "CEMISocket.h"
#include "CEMISystemd.h"
#include "CEMIText.h"
#include "CThreadCache.h"

namespace cemi {
namespace {

/// What the service shares between its threads. It is never destroyed:
/// sessions that outlast a stop may still read the settings and the tracker
/// until the process ends.
struct ServiceHost {
  std::string directory;                // executable directory
  ServiceSettings settings;             // written before the listening socket exists, read-only after
  CEMISessionTracker tracker;
  CEMIServiceStop stop;                 // what the operations see of a stop
  std::atomic<int> state{SERVICE_START_PENDING};
  int wakeFd = -1;                      // eventfd: the stop control wakes the accept loop
  std::unique_ptr<CEMIEventSource> events;
};

ServiceHost& host() {
  static ServiceHost* instance = new ServiceHost;
  return *instance;
}

void reportStatus(int state) {
  if (state == SERVICE_RUNNING)
    notifySystemd("READY=1");
  else if (state == SERVICE_STOPPED)
    notifySystemd("STOPPING=1");
}

void wakeAcceptLoop() {
  const std::uint64_t one = 1;
  if (host().wakeFd >= 0) {
    [[maybe_unused]] const ssize_t n = ::write(host().wakeFd, &one, sizeof one);
  }
}

/// Waits up to `ms` or until the stop control wakes the loop.
void pause(int ms) {
  pollfd wake{host().wakeFd, POLLIN, 0};
  ::poll(&wake, 1, ms);
}

/// Reads off the wake-ups that have come.
void clearWakeups() {
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t n = ::read(host().wakeFd, &count, sizeof count);
}

/// The most sessions that the descriptor table allows: raises the soft limit
/// of open descriptors towards what `wanted` sessions need (each may hold
/// its connection, its Zent server connection and a file), and keeps a
/// reserve for the service itself.
std::size_t sessionsTheDescriptorsAllow(std::size_t wanted) {
  constexpr rlim_t kPerSession = 3;
  constexpr rlim_t kReserve = 64;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return wanted;
  const rlim_t needed = kReserve + kPerSession * static_cast<rlim_t>(wanted);
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < needed) {
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? needed : std::min(needed, limit.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::getrlimit(RLIMIT_NOFILE, &limit);
  }
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= needed) return wanted;
  const rlim_t fit = limit.rlim_cur > kReserve + kPerSession ? (limit.rlim_cur - kReserve) / kPerSession : 1;
  return static_cast<std::size_t>(fit);
}

void controlHandler(int control) {
  ServiceHost& service = host();
  if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN) {
    QV_LOG(LOG_NOTICE) << "Service stopped.";
    service.state.store(SERVICE_STOPPED);
    reportStatus(SERVICE_STOPPED);
    wakeAcceptLoop();
    return;
  }
  reportStatus(service.state.load());
}

void loadSettings() {
  ServiceHost& service = host();
  ServiceSettings& settings = service.settings;
  const std::string logPath = service.directory + "/cemi.log";
  CEMILog::instance().open(logPath);
  CEMILog::instance().setLevel(settings.logLevel);
  QV_LOG(LOG_DEBUG) << "Logging facility started " << logSafe(logPath);

  const std::string iniPath = service.directory + "/Orvel.ini";
  std::vector<std::string> rejected;
  if (!needsIniFile(settings)) {
    // The listening settings are complete; only the client list is taken from the file.
    const CDataFile ini(iniPath);
    if (ini.isLoaded()) {
      applyAllowedClients(settings, ini, &rejected);
      applyFrontEndLimits(settings, ini, &rejected);
    }
  } else {
    QV_LOG(LOG_DEBUG) << "Trying to read IniFile " << logSafe(iniPath);
    const CDataFile ini(iniPath);
    if (!ini.isLoaded()) {
      const std::string text = "IniFile " + iniPath + " not loaded. Using default values.";
      service.events->report(MSG_ERROR_GENERIC, EVENT_INFORMATION, {text});
      return;
    }
    QV_LOG(LOG_DEBUG) << "IniFile loaded " << logSafe(iniPath);
    applyIniSettings(settings, ini);
    applyAllowedClients(settings, ini, &rejected);
    applyFrontEndLimits(settings, ini, &rejected);
  }
  for (const auto& entry : rejected) {
    if (entry.starts_with("OrvelIdleTimeout=") || entry.starts_with("OrvelMaxSessions=")) {
      QV_LOG(LOG_WARNING) << "Ignoring " << logSafe(entry) << ": not a valid number; the default applies";
    } else {
      QV_LOG(LOG_WARNING) << "OrvelAllowedClients: ignoring " << logSafe(entry);
    }
  }
  if (settings.allowedClients && settings.allowedClients->empty()) {
    QV_LOG(LOG_WARNING) << "OrvelAllowedClients names no valid client: every connection is refused";
  }
}

/// The IPv4 address of `name` (dotted or resolved).
std::optional<in_addr> resolveAddress(const std::string& name) {
  in_addr address{};
  if (inet_pton(AF_INET, name.c_str(), &address) == 1) return address;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return std::nullopt;
  address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return address;
}

std::string dotted(in_addr address) {
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

void acceptLoop(in_addr address) {
  ServiceHost& service = host();
  const auto port = static_cast<ost::tpport_t>(service.settings.webPort);
  const ost::IPV4Address bindAddress(dotted(address).c_str());
  CEMISocket socket(bindAddress, port, service.settings);
  if (socket.errorNumber() != 0) {
    QV_LOG(LOG_EMERGENCY) << "socket error " << dotted(address) << ":" << port << " = " << socket.errorNumber();
    if (socket.errorNumber() == ost::Socket::errBindingFailed) {
      QV_LOG(LOG_EMERGENCY) << "bind failed; port busy";
    } else {
      QV_LOG(LOG_EMERGENCY) << "client socket failed";
    }
    return;
  }
  std::size_t limit = static_cast<std::size_t>(service.settings.maxSessions);
  if (const std::size_t fit = sessionsTheDescriptorsAllow(limit); fit < limit) {
    QV_LOG(LOG_WARNING) << "OrvelMaxSessions " << limit << " is more than the descriptor limit allows: at most "
                        << fit << " sessions at once";
    limit = fit;
  }
  // A session that ends at the limit wakes the loop to accept again.
  service.tracker.onFreed(limit, wakeAcceptLoop);
  bool atLimit = false;
  while (service.state.load() == SERVICE_RUNNING) {
    const bool full = service.tracker.count() >= limit;
    if (full != atLimit) {
      atLimit = full;
      if (full) {
        QV_LOG(LOG_WARNING) << "Session limit of " << limit << " reached: new connections wait.";
      } else {
        QV_LOG(LOG_NOTICE) << "Below the session limit again: accepting connections.";
      }
    }
    // At the limit the listening socket is not watched: connections wait in its backlog.
    pollfd waiting[2] = {{service.wakeFd, POLLIN, 0}, {full ? -1 : socket.descriptor(), POLLIN, 0}};
    const int ready = ::poll(waiting, 2, kAcceptWaitMs);
    if (service.state.load() != SERVICE_RUNNING) break;
    if (ready < 0) {
      if (errno != EINTR) {
        QV_LOG(LOG_ERROR) << "waiting for connections failed: " << std::strerror(errno);
        pause(1000);
      }
      continue;
    }
    if ((waiting[0].revents & POLLIN) != 0) clearWakeups();
    if ((waiting[1].revents & POLLIN) == 0) continue;
    // Takes every pending connection while sessions are free.
    while (service.state.load() == SERVICE_RUNNING && service.tracker.count() < limit) {
      sockaddr_in peer{};
      int error = 0;
      CEMIDescriptor fd = socket.acceptConnection(peer, error);
      if (!fd.valid()) {
        if (error == EAGAIN || error == EWOULDBLOCK) break;  // the backlog is empty
        if (error == ECONNABORTED || error == EPROTO || error == EAFNOSUPPORT) continue;
        QV_LOG(LOG_ERROR) << "socket error on accept = " << error << " (" << std::strerror(error) << ")";
        if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) pause(1000);
        break;
      }
      if (!socket.admit(peer)) continue;  // closed, and logged as refused
      CEMISession::start(
          std::make_unique<CEMISession>(std::move(fd), peer, service.settings, service.tracker, &service.stop));
    }
  }
  service.tracker.onFreed(0, nullptr);
}

/// The service main function. Returns true when no request session was left
/// running at its end.
bool serviceMain(int argc, char** argv, bool handlerRegistered) {
  ServiceHost& service = host();
  // Blocks of 128 KB and more (a large document's parse buffers) are mapped
  // and go back to the system when freed. Without a fixed threshold the
  // allocator raises it after the first such block is freed and keeps later
  // ones in the heaps of the session threads, where trimming cannot reach.
  ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  applyStartParameters(service.settings, argc, argv);
  service.events = std::make_unique<CEMIEventSource>();
  service.events->report(MSG_SERVICE_STARTED, EVENT_INFORMATION, {kDisplayName});
  if (!handlerRegistered) {
    service.events->report(MSG_ERROR_GENERIC, EVENT_ERROR, {"Cannot register Service Handler."});
    service.events.reset();
    return true;
  }
  loadSettings();
  applyDefaults(service.settings, localHostAddress);

  const std::string listenName = service.settings.webIP.value_or("127.0.0.1");
  const auto address = resolveAddress(listenName);
  if (!address) {
    QV_LOG(LOG_EMERGENCY) << "socket error " << logSafe(listenName) << ":" << service.settings.webPort
                          << " = cannot resolve the listening address";
    QV_LOG(LOG_EMERGENCY) << "client socket failed";
  } else {
    QV_LOG(LOG_INFO) << "Startup on " << dotted(*address) << ":" << service.settings.webPort;
    int pending = SERVICE_START_PENDING;
    if (service.state.compare_exchange_strong(pending, SERVICE_RUNNING)) reportStatus(SERVICE_RUNNING);
    acceptLoop(*address);
  }

  // The listening socket is closed. Running requests may finish; sessions
  // still waiting for their request line are ended, and queued or new
  // requests do no device work. When the grace is over, running operations
  // are cut off: each answers its failure line and puts the download marker
  // back if the gateway answers within a short wait.
  service.tracker.stop();
  service.stop.requestStop();
  bool drained = service.tracker.waitIdle(std::chrono::milliseconds(kStopGraceMs));
  if (!drained) {
    QV_LOG(LOG_WARNING) << service.tracker.count() << " request session(s) still running after "
                        << kStopGraceMs / 1000 << " s; cutting them off";
    service.stop.force();
    drained = service.tracker.waitIdle(std::chrono::milliseconds(kStopCutOffMs));
  }
  if (!drained) {
    QV_LOG(LOG_WARNING) << service.tracker.count() << " request session(s) still running; ending without them";
  }
  service.state.store(SERVICE_STOPPED);
  reportStatus(SERVICE_STOPPED);
  service.events->report(MSG_SERVICE_STOPPED, EVENT_INFORMATION, {kServiceName});
  service.events.reset();
  return drained;
}

/// Waits until the process runs no thread but the calling one, at most `limit`.
bool waitForOtherThreads(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::size_t threads = 0;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
      while (const dirent* entry = ::readdir(tasks))
        if (entry->d_name[0] != '.') ++threads;
      ::closedir(tasks);
    }
    if (threads == 1) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

int runService(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  // Blocked before any thread starts, so every thread inherits the mask and
  // the signals arrive only through the descriptor below.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  ost::Thread::setException(ost::Thread::throwNothing);
  xmlInitParser();

  const CEMIDescriptor wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  const CEMIDescriptor done(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  const CEMIDescriptor signals(::signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK));
  host().wakeFd = wake.get();
  const bool registered = wake.get() >= 0 && done.get() >= 0 && signals.get() >= 0;

  std::atomic<bool> drained{true};
  std::thread worker([&] {
    ost::Thread::setException(ost::Thread::throwNothing);
    drained = serviceMain(argc, argv, registered);
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(done.get(), &one, sizeof one);
  });

  // The stop control: runs here, on the main thread, never in a signal handler.
  for (bool running = done.get() >= 0; running;) {
    pollfd waiting[2] = {{signals.get(), POLLIN, 0}, {done.get(), POLLIN, 0}};
    if (::poll(waiting, 2, -1) < 0) continue;
    if ((waiting[0].revents & POLLIN) != 0) {
      signalfd_siginfo info{};
      while (::read(signals.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info))
        controlHandler(info.ssi_signo == SIGINT ? SERVICE_CONTROL_SHUTDOWN : SERVICE_CONTROL_STOP);
    }
    if ((waiting[1].revents & POLLIN) != 0) running = false;
  }
  worker.join();
  host().wakeFd = -1;

  std::fflush(stdout);
  if (!drained) {
    // Sessions still use the XML library and the log: end without tearing them down.
    std::_Exit(0);
  }
  // A session is released just before its thread ends; the thread's own
  // clean-up (the XML library's per-thread state among it) runs after that.
  // Threads that wait for more work end now.
  threads::CThreadCache::instance().endWaiting();
  if (waitForOtherThreads(std::chrono::milliseconds(2000))) {
    xmlCleanupParser();
    CEMILog::instance().close();
  }
  return 0;
}

}  // namespace

std::string executableDirectory(const char* argv0) {
  std::string path = argv0 != nullptr ? argv0 : "";
  if (path.find('/') == std::string::npos) {
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    path = n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string("./");
  }
  return path.substr(0, path.rfind('/'));
}

std::optional<std::string> localHostAddress() {
  char name[1024] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return std::nullopt;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr) return std::nullopt;
  const std::string address = dotted(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr);
  freeaddrinfo(found);
  return address;
}

int processEntry(int argc, char** argv) {
  const std::string_view first = argc > 1 && argv[1] != nullptr ? argv[1] : "";
  int result = 0;
  if (first == "-install") {
    result = runInstall(argv[0], argc > 2 ? argv[2] : nullptr);
  } else if (first == "-uninstall") {
    result = runUninstall();
  } else {
    host().directory = executableDirectory(argc > 0 ? argv[0] : nullptr);
    return runService(argc, argv);
  }
  std::fflush(stdout);
  return result;
}

}  // namespace cemi
