// How a base address is classified: its host as the WHATWG URL Standard parses it, and whether
// that host is the local machine. Every cleartext, pinning and loopback decision rests on these
// two pure functions; and how a relay's address as a person typed it is made a base. Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace messenger_relay_client {

// The host in lower case (an IPv6 address without brackets), or nothing when the base does
// not parse as an absolute URL or has no host. Internationalised names are not converted:
// a host with non-ASCII characters does not parse.
std::optional<std::string> base_host(std::string_view base);

// True for "localhost" (any letter case, nothing more), 127.0.0.0/8 and ::1.
bool base_is_loopback(std::string_view base);

// True when the base's host ends with ".onion".
bool base_is_onion(std::string_view base);

// A relay's address as typed made its base: trimmed; empty stays empty; "http://" stays only for
// a base whose parsed host is the local machine and is replaced by "https://" otherwise; another
// scheme stays; no scheme gets "https://".
std::string normalize_relay_url(std::string_view text);

}  // namespace messenger_relay_client
