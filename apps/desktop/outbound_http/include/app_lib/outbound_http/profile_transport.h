// The transport of a profile's outbound requests (relays, registry, chain gateways, anchors),
// derived by the core from its stored network settings. Fail-closed: settings that cannot be read
// or understood give a transport that demands a proxy it does not have, so nothing leaves directly.
// Functions on the caller's profile handle and thread, which read the profile through the session's
// families.
#pragma once

#include "messenger_app/face/profile.h"
#include "messenger_app/face/transport.h"

namespace messenger_app::face {
class Session;
}

namespace app_lib::outbound_http {

using messenger_app::face::Profile;
using messenger_app::face::Session;
using messenger_app::face::TransportConfig;

// The core's (Relays::profile_transport). Always a 15-second time-out, an 8 MiB body cap, no
// pin; one of four shapes:
//  - onion-only (onion routes only, use and require a proxy, none given) for a profile in the
//    enforced privacy room (Profiles::enforced_room): it reaches nothing on its own; a request
//    that may go through the program's onion proxy takes the relay route instead;
//  - direct, for no stored settings, or settings with neither proxy flag;
//  - proxied (use and require the proxy, its URL the stored socks5_url unless blank) when
//    either flag is set;
//  - closed (use and require a proxy, none given) when the settings fail to read or are not
//    the settings object.
TransportConfig profile_transport(Session& session, Profile& db);

// The profile's transport when it uses or requires a proxy, else the fallback.
TransportConfig prefer_profile(Session& session, Profile& db, const TransportConfig& fallback);

// The messaging worker's transport: the base as it is in the enforced privacy room; otherwise the
// base with the profile transport's proxy URL, use-proxy and proxy-required flags.
TransportConfig worker_transport(Session& session, Profile& db, const TransportConfig& base);

}  // namespace app_lib::outbound_http
