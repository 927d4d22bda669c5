// The personal-relay enrollment: the base of the invite-only relay the user was invited to and
// the invite token that every enqueue to that relay carries, kept in the profile's key-value
// store, and whether the stored invite is unusable and must be renewed. Functions on the
// caller's store handle; its thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "messenger_app/messaging/messaging_error.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::messaging {

inline constexpr std::string_view kPersonalRelayEnrollmentKey = "personal_relay_enrollment";
inline constexpr std::string_view kPersonalRelayInviteTokenKey = "personal_relay_invite_token";

// The stored enrollment as far as it reads: a member that is missing or not a text is none.
struct PersonalRelayEnrollment {
  std::optional<std::string> relay_base;  // as stored
  std::optional<std::string> token;       // as stored
};
struct EnrollmentAbsent {};      // no entry, or the store could not read it
struct EnrollmentUnreadable {};  // an entry that is not a JSON object
using StoredEnrollment =
    std::variant<EnrollmentAbsent, EnrollmentUnreadable, PersonalRelayEnrollment>;

StoredEnrollment stored_personal_relay_enrollment(messenger_store::EncryptedDb& db);

// Stores the token (white space stripped) under kPersonalRelayInviteTokenKey, then the
// enrollment {"relay_base": normalised base, "token": stripped token}. Store when a write
// fails (the token entry may then stand alone, which reads as renewal due).
Result<void> record_personal_relay_invite(messenger_store::EncryptedDb& db,
                                          std::string_view relay_base, std::string_view token);

// True when an invite was accepted but the stored enrollment cannot be used: not JSON, a
// blank base, a missing member or a blank token; with no enrollment, when a non-empty token
// entry stands alone. Never fails: read errors count as absent.
bool personal_relay_invite_needs_renewal(messenger_store::EncryptedDb& db);
// Renewal is due and `relay_base` is the profile's self-hosted relay (both normalised).
bool personal_relay_invite_needs_renewal_at(messenger_store::EncryptedDb& db,
                                            std::string_view relay_base);

}  // namespace messenger_app::messaging
