// The ways of reaching the relay network that the interface offers, most preferred first: a
// direct connection, the verified relay list's bridge lines (obfs4 first) and a VPN. Pure
// functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace messenger_registration::transport_ladder {

struct Direct {
  bool operator==(const Direct&) const = default;
};
// One bridge line exactly as the relay list carries it.
struct Bridge {
  std::string line;
  bool operator==(const Bridge&) const = default;
};
// The VPN configured on the machine.
struct Vpn {
  bool operator==(const Vpn&) const = default;
};
using Transport = std::variant<Direct, Bridge, Vpn>;

struct LadderInput {
  std::vector<std::string> bridges;  // may carry surrounding white space or be blank
  bool vpn_configured = false;
  bool ghost = false;  // the account's privacy room forbids direct connections
};

// Direct unless ghost, the non-blank bridge lines verbatim (obfs4 lines first, input order kept
// within each group), then Vpn when configured.
std::vector<Transport> ladder(const LadderInput& input);

// True when the line, after leading white space and in ASCII lower case, starts with "obfs4".
bool is_obfs4(std::string_view line);

}  // namespace messenger_registration::transport_ladder
