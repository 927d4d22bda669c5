// The personal relay: a small invite-only relay for family and friends, the relay server started
// as a child on a loopback port with its store in the active profile's directory, optionally
// published as a Tor onion service. Its owner issues invite links (each token first put on the
// relay's allowlist through its admin routes), lists and revokes them. The relay and its Tor
// process run until `stop_personal_relay`: a lock, a profile switch or the end of the desktop
// leave them running. The synchronous commands hold the AppState lock for their whole run; the
// admin commands take a network lease, then the lock only to read what they need, and talk to
// the relay with the lock released.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app_lib/page_refusal.h"
#include "base/result.h"

namespace app_lib {

class AppState;

inline constexpr std::string_view kPersonalRelayStore = "relay-personal.sqlite";
inline constexpr std::string_view kPersonalRelayOperator = "личное реле (семья)";
inline constexpr std::string_view kPersonalRelayTorDir = "tor";
inline constexpr std::string_view kPersonalRelayNotStarted = "личное реле не запущено";
inline constexpr std::string_view kRelayProgramMissing = "бинарь tavrin-relay-server не найден";

// The answer of start_personal_relay and personal_relay_status.
struct PersonalRelayStatus {
  static constexpr std::string_view kJsonName = "PersonalRelayStatus";
  bool running = false;
  std::string url;

  template <class V>
  void fields(V& v) {
    v("running", running);
    v("url", url);
  }
  bool operator==(const PersonalRelayStatus&) const = default;
};

// The command `start_personal_relay`: starts the relay on 127.0.0.1:`port` unless one runs
// (then only the address is answered), with files allowed or not, and with an onion service
// (plain HTTP behind Tor) or TLS. The open profile's store key for the relay is reused, or made
// and stored first; a key that cannot be read or stored refuses the start, so the relay never
// runs under a key the next start would replace.
base::Result<PersonalRelayStatus, std::string> start_personal_relay(AppState& state, uint16_t port,
                                                                    bool allow_files, bool onion);
// The command `stop_personal_relay`: kills and reaps the relay and its Tor process and forgets
// the access; the store, its key and the Tor files stay.
void stop_personal_relay(AppState& state);
// The command `personal_relay_status`: whether the held relay still runs; "url" is empty.
PersonalRelayStatus personal_relay_status(AppState& state);
// The command `personal_relay_onion`: the onion host Tor wrote for the active profile, trimmed;
// empty until there is one.
std::string personal_relay_onion(AppState& state);

// The command `personal_relay_invite`: a new invite token on the allowlist and its link, whose
// relay address is the onion host when Tor has published one, else `url` as given.
base::Result<std::string, std::string> personal_relay_invite(AppState& state, std::string url);
// The command `personal_relay_invites`: the tokens on the allowlist, in the relay's order.
base::Result<std::vector<std::string>, std::string> personal_relay_invites(AppState& state);
// The command `personal_relay_revoke`: takes the token (trimmed) off the allowlist.
base::Result<void, std::string> personal_relay_revoke(AppState& state, std::string token);

}  // namespace app_lib
