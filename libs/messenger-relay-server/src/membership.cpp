/*
 * Works out whether this relay may serve its data routes, and enforces the answer on requests.
 * decide_membership takes the listen address and the roster settings and gives either a membership
 * state or the text of a refusal. membership_guard builds a middleware that asks for the state
 * anew at each request and answers 503 while it is Unlisted, apart from a few open paths. The two
 * name functions give the states and roster sources their fixed spellings.
 */
#include "messenger_relay_server/membership.h"

#include <boost/asio/ip/address.hpp>

#include "http/server/address.h"
#include "json/writer.h"
#include "messenger_relay_server/counters.h"
#include "messenger_relay_server/env.h"
#include "messenger_relay_server/relay_error.h"

namespace messenger_relay_server {

std::string_view state_name(MembershipState state) {
  switch (state) {
    case MembershipState::DevLocal:
      return "DEV_LOCAL";
    case MembershipState::Unlisted:
      return "UNLISTED";
    case MembershipState::RosterActive:
      return "ROSTER_ACTIVE";
  }
  return "UNLISTED";
}

std::string_view source_name(RosterSource source) {
  switch (source) {
    case RosterSource::ChainZizu:
      return "CHAIN_ZIZU";
    case RosterSource::File:
      return "FILE";
    case RosterSource::FileLegacyDeclared:
      return "FILE_LEGACY_DECLARED";
    case RosterSource::None:
      return "NONE";
  }
  return "NONE";
}

bool listen_addr_is_loopback(std::string_view listen_addr) {
  auto split = http::server::split_host_port(trim(listen_addr));
  if (!split) return false;
  std::string host = split->host;
  for (char& c : host) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  if (host == "localhost") return true;
  boost::system::error_code ec;
  // make_address only parses literals and resolves no names, so "localhost" is the one name
  // accepted; any other sets ec and gives false.
  auto address = boost::asio::ip::make_address(host, ec);
  return !ec && address.is_loopback();
}

base::Result<RelayMembership, std::string> decide_membership(std::string_view listen_addr,
                                                             const RosterSettings& roster) {
  // A roster source that is configured but cannot be used is an error, not something to skip:
  // otherwise the relay would run without the roster its settings ask for.
  if (env_nonempty("TAVRIN_RELAY_GATEWAY_URL")) {
    return base::fail(std::string(
        "TAVRIN_RELAY_GATEWAY_URL is set, but this relay cannot consult a chain gateway yet; "
        "unset it to run without a roster"));
  }
  if (roster.roster_file) {
    return base::fail("roster file " + *roster.roster_file +
                      " is set, but this relay cannot read a roster file yet; unset roster_file "
                      "/ TAVRIN_RELAY_ROSTER_FILE to run without a roster");
  }
  RelayMembership membership;
  if (listen_addr_is_loopback(listen_addr)) {
    membership.state = MembershipState::DevLocal;
  } else {
    membership.state = MembershipState::Unlisted;
    membership.warning = "listen address " + std::string(listen_addr) +
                         " is not loopback and no roster lists this relay: UNLISTED, its data "
                         "routes answer 503 until it is a roster member";
  }
  // Stored as the enum value plus one, so a state whose enum value is 0 still shows as 1 in the
  // membership_state gauge.
  counters().membership_state.store(uint64_t(membership.state) + 1);
  return membership;
}

http::server::Middleware membership_guard(LiveMembership membership) {
  // Built once and captured by the handler. The state in it can be fixed, because Unlisted is the
  // only state that gets as far as this answer.
  std::string refusal = [] {
    wire_json::Writer w;
    w.begin_object();
    w.key("error");
    w.string("RelayNotInFinalizedRoster");
    w.comma();
    w.key("state");
    w.string(state_name(MembershipState::Unlisted));
    w.end_object();
    return w.take();
  }();
  return [membership,
          refusal](const http::server::Request& request) -> std::optional<http::server::Response> {
    if (membership.state() != MembershipState::Unlisted) return std::nullopt;
    const auto& path = request.path;
    // Whole paths are compared, so a new route is closed to an unlisted relay until it is added
    // here.
    if (path == "/health" || path == "/v1/relay/info" || path == "/v1/relay/attest" ||
        path == "/v1/relay/descriptor") {
      return std::nullopt;
    }
    return json_answer(refusal, 503);
  };
}

}  // namespace messenger_relay_server
