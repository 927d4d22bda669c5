#include "app_lib/helpers/relay_invite_link.h"

#include <nlohmann/json.hpp>

#include "base/bytes.h"
#include "base/encoding.h"

namespace app_lib {

std::string relay_invite_link(std::string_view invite_token, std::string_view relay_url) {
  nlohmann::ordered_json object;
  object["enroll"] = invite_token;
  object["url"] = relay_url;
  object["v"] = 1;
  // Text that is not UTF-8 is written with replacement characters rather than refused.
  std::string json = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return std::string(kRelayInviteLinkPrefix) +
         base::to_base64(base::as_bytes(json), base::Base64::UrlUnpadded);
}

}  // namespace app_lib
