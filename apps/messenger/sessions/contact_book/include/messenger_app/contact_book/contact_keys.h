// The per-contact entries of the profile store that name a contact: each key is its prefix
// followed directly by the contact id. Plain constants; any thread.
#pragma once

#include <string>
#include <string_view>

namespace messenger_app::contact_book {

inline constexpr std::string_view kAliasPrefix = "calias:";
inline constexpr std::string_view kProfileNamePrefix = "cprof_name:";
inline constexpr std::string_view kProfileImagePrefix = "cprof_img:";
// The mailbox the contact's messages go to.
inline constexpr std::string_view kReplyMailboxPrefix = "mb:";
// "account_idk:{contact}": the identity key record of the account behind a contact whose pinned
// key is another compartment's (made from an invite code, which names the account's request
// channel); absent where the pinned key is the account's own.
inline constexpr std::string_view kAccountIdentityPrefix = "account_idk:";

inline std::string contact_key(std::string_view prefix, std::string_view contact_id) {
  std::string key(prefix);
  key += contact_id;
  return key;
}

}  // namespace messenger_app::contact_book
