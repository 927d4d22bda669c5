// The per-contact entries of the profile store that the contact commands read and write: each
// key is its prefix followed directly by the contact id.
#pragma once

#include <string>
#include <string_view>

namespace app_lib {

inline constexpr std::string_view kAliasPrefix = "calias:";
inline constexpr std::string_view kProfileNamePrefix = "cprof_name:";
inline constexpr std::string_view kProfileImagePrefix = "cprof_img:";
inline constexpr std::string_view kReplyMailboxPrefix = "mb:";

inline std::string contact_key(std::string_view prefix, std::string_view contact_id) {
  std::string key(prefix);
  key += contact_id;
  return key;
}

}  // namespace app_lib
