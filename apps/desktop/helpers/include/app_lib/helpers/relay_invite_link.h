// The relay invite link: "tavrin:relay#" followed by the unpadded URL-safe base64 of the compact
// JSON object {"enroll": invite token, "url": relay address, "v": 1}, keys in that order. The
// personal relay's owner hands it to the people it admits. Pure function; any thread.
#pragma once

#include <string>
#include <string_view>

namespace app_lib {

inline constexpr std::string_view kRelayInviteLinkPrefix = "tavrin:relay#";

std::string relay_invite_link(std::string_view invite_token, std::string_view relay_url);

}  // namespace app_lib
