// The per-contact entries of the profile store that name a contact: each key is its prefix
// followed directly by the contact id. Plain constants; any thread.
#pragma once

#include <string>
#include <string_view>

namespace messenger_app::contact_book {

inline constexpr std::string_view kAliasPrefix = "calias:";
inline constexpr std::string_view kProfileNamePrefix = "cprof_name:";
inline constexpr std::string_view kProfileImagePrefix = "cprof_img:";

inline std::string contact_key(std::string_view prefix, std::string_view contact_id) {
  std::string key(prefix);
  key += contact_id;
  return key;
}

}  // namespace messenger_app::contact_book
