// The account and request mailbox ids that every device of an account derives from its
// blinding key, and the label-then-key hash beneath them. Free functions; the database's
// thread.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "blake3/blake3.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::multidevice {

// BLAKE3 of the label bytes followed by the 32 key bytes. Cannot fail.
blake3::Digest kdf(std::string_view label, std::span<const uint8_t, 32> key);

// "mb-" and the first 16 hex characters of BLAKE3(kdf("tavrin-msg:account-mailbox:v1",
// blinding key)); creates and stores the blinding key when the profile has none. The error of
// loading or storing that key.
messaging::Result<std::string> account_mailbox(messenger_store::EncryptedDb& db);

// The same with "tavrin-msg:request-mailbox:v1" and the prefix "mb-req-": where contact
// requests and invites arrive.
messaging::Result<std::string> account_request_mailbox(messenger_store::EncryptedDb& db);

}  // namespace messenger_app::multidevice
