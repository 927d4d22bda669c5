#include "app_lib/network_settings/relay_address.h"

#include "base/utf8.h"

namespace app_lib {
namespace {

constexpr std::string_view kHttp = "http://";
constexpr std::string_view kHttps = "https://";

// An "@" in the authority (between "://" and the first "/", "?", "#" or a backslash) marks a user
// name or password, which URL parsers take as such while a reader may take it for the host.
bool has_userinfo(std::string_view address) {
  size_t scheme = address.find("://");
  if (scheme == std::string_view::npos) return false;
  std::string_view authority = address.substr(scheme + 3);
  authority = authority.substr(0, authority.find_first_of("/?#\\"));
  return authority.find('@') != std::string_view::npos;
}

}  // namespace

std::string relay_host(std::string_view address) {
  std::string_view rest = address;
  if (size_t scheme = rest.find("://"); scheme != std::string_view::npos) {
    rest.remove_prefix(scheme + 3);
    if (size_t second = rest.find("://"); second != std::string_view::npos)
      rest = rest.substr(0, second);
  }
  rest = rest.substr(0, rest.find('/'));
  if (size_t colon = rest.rfind(':'); colon != std::string_view::npos) rest = rest.substr(0, colon);
  while (!rest.empty() && rest.front() == '[') rest.remove_prefix(1);
  while (!rest.empty() && rest.back() == ']') rest.remove_suffix(1);
  return std::string(rest);
}

bool relay_scheme_allowed(messenger_app::face::Relays& relays, std::string_view address) {
  if (address.empty()) return true;
  if (has_userinfo(address)) return false;
  if (address.starts_with(kHttps)) return true;
  if (relay_host(address).ends_with(".onion")) return true;
  return address.starts_with(kHttp) && relays.base_address(address).loopback;
}

base::Result<std::string, std::string> checked_relay_url(messenger_app::face::Relays& relays,
                                                         std::string_view text) {
  std::string normalized = relays.relay_base(text);
  if (has_userinfo(normalized)) return base::fail(std::string(kRelayUserInfoRefused));
  if (!normalized.empty() && !relays.base_address(normalized).host)
    return base::fail(std::string(kRelayAddressUnparsable));
  if (!relay_scheme_allowed(relays, normalized))
    return base::fail(std::string(kRelaySchemeRefused));
  return normalized;
}

}  // namespace app_lib
