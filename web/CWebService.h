/// qvweb's side of the front-end protocol: one request to the service
/// through the project's client code (exchangeRequest and the request
/// builders of qvxmlclient), and the service's failure lines put into the
/// plain words a person reads on the page.
#pragma once

#include <string>
#include <vector>

#include "CEMIClient.h"
#include "CEMIClientRequest.h"

namespace cemi {

/// One service that qvweb manages, under a site name.
struct WebSite {
  std::string name;
  ClientEndpoint endpoint;
};

/// The outcome of one request.
struct ServiceOutcome {
  bool ok = false;        // the service answered with success
  bool reached = false;   // the service was reached and answered in time
  std::string reply;      // what the service sent
  std::string message;    // for a failure: what went wrong, in plain words
};

/// Sends one request (line and document) and judges the reply.
ServiceOutcome runServiceCommand(const ClientOptions& options, ClientCommand command, const RequestFields& fields,
                                 const std::string& document = {});

/// The plain words for a failed reply of `command` (the most telling line of
/// the reply wins); `server` is the service's address as text.
std::string plainFailure(ClientCommand command, const std::string& reply, const std::string& server);

/// "host:port", with brackets around an IPv6 host.
std::string endpointText(const ClientEndpoint& endpoint);

}  // namespace cemi
