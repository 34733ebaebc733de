/// One request/reply exchange with the service over TCP: connect within a
/// deadline, send the request (line and document), then read the reply until
/// the service closes the connection. Every wait has a deadline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace cemi {

/// Where the service listens.
struct ClientEndpoint {
  std::string host = "127.0.0.1";
  std::uint16_t port = 3012;
};

struct ClientOptions {
  ClientEndpoint server;
  int connectTimeoutMs = 10000;  // for the TCP connection to come up
  // Longest silence of the service while the client sends or waits for the
  // reply. The service says nothing until its device operation has finished,
  // and reading a large configuration from real hardware takes minutes.
  int replyTimeoutMs = 600000;
  std::size_t maxReplyBytes = 64u << 20;  // a reply beyond this is cut and refused
};

/// Outcome of an exchange, as far as the transport is concerned.
enum ExchangeResult : int {
  EX_OK = 0,               // the service closed the connection; `reply` holds all it sent
  EX_RESOLVE = 1,          // the service's host name could not be resolved
  EX_CONNECT = 2,          // no connection (refused, unreachable)
  EX_CONNECT_TIMEOUT = 3,  // no connection within connectTimeoutMs
  EX_TIMEOUT = 4,          // the service stayed silent for replyTimeoutMs
  EX_TOO_LARGE = 5,        // the reply exceeded maxReplyBytes
  EX_RESET = 6,            // the connection broke; `reply` holds what arrived before
};

struct Exchange {
  int result = EX_OK;
  std::string reply;   // the bytes the service sent, unchanged
  std::string detail;  // the system's error text, when there is one
};

/// Connects to `options.server`, sends `request` and collects the reply.
/// Never throws for network conditions; they are reported in the result.
Exchange exchangeRequest(const ClientOptions& options, std::string_view request);

}  // namespace cemi
