// Why the relay's chain source gave no verified roster: a chain configuration that could not be
// read, a gateway that could not be asked, or an answer that did not prove itself against the
// chain's anchor. The display text is what the membership decision and the refresh task quote.
// A small copyable value; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "messenger_relay_server/roster_file.h"

namespace messenger_relay_server::chain_roster {

struct ChainRosterError {
  enum class Kind : uint8_t {
    NotBound,         // the genesis of the configuration is missing or unreadable
    Unavailable,      // the gateway could not be asked
    NotActive,        // the roster rule is not active at `height`
    NoAnchor,         // the projection has no anchor block
    NotFinal,         // the anchor has `confirmations` of the `required`
    Mismatch,         // the projection does not agree with its anchor or itself
    Pin,              // the gateway key pins are refused
    Window,           // the unanchored window is refused
    NoBoundaryRoute,  // the gateway cannot show the boundary roster of a final anchor
  };
  Kind kind;
  std::string detail;
  int64_t height = 0;         // NotActive
  int64_t confirmations = 0;  // NotFinal
  int64_t required = 0;       // NotFinal
  // NoBoundaryRoute: the projection's members and epoch, when they verified against a final
  // anchor; the roster memory may keep them, the decision never takes them.
  std::optional<membership::VerifiedRoster> carried;

  static ChainRosterError not_active(int64_t height, std::string detail);
  // Of the confirmations that make an anchor final.
  static ChainRosterError not_final(int64_t confirmations);
  static ChainRosterError no_boundary_route(std::string detail,
                                            std::optional<membership::VerifiedRoster> carried);
  bool operator==(const ChainRosterError&) const = default;
};

std::string display(const ChainRosterError& error);

}  // namespace messenger_relay_server::chain_roster
