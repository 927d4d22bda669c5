// The rules a relay base address a profile stores keeps to, over the core's reading of what the
// user typed (Relays::relay_base and base_address): https unless the host is the local machine,
// any scheme for an onion host, never a user name or password before the host, and always a URL
// with a host. Pure functions but for the family they ask; the thread of its caller.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "messenger_app/face/relays.h"

namespace app_lib {

inline constexpr std::string_view kRelaySchemeRefused =
    "только https:// или .onion (http разрешён лишь для локального релея)";
inline constexpr std::string_view kRelayAddressUnparsable = "адрес релея не разбирается как адрес";
inline constexpr std::string_view kRelayUserInfoRefused =
    "адрес релея не может содержать имя пользователя или пароль (часть до «@»)";

// The host as written: the text after the first "://" (up to a second one), cut at the first
// "/" and then at the last ":", without surrounding brackets. A user-info part stays in it.
std::string relay_host(std::string_view address);

// Empty, https, an onion host under any scheme, or http to the local machine; never an address
// with a user-info part.
bool relay_scheme_allowed(messenger_app::face::Relays& relays, std::string_view address);

// The normalised address, or the refusal text: a user-info part, then an address that does
// not parse as a URL with a host (what the relay client would refuse later, such as
// "https://not a relay"), then a scheme the rules do not allow.
base::Result<std::string, std::string> checked_relay_url(messenger_app::face::Relays& relays,
                                                         std::string_view text);

}  // namespace app_lib
