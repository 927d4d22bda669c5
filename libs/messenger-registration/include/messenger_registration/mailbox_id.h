// The name of an identity's first-contact mailbox, derived from its public key. Pure function;
// any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace messenger_registration::mailbox_id {

// 64 lower-case hex characters of the mailbox routing key of the owner's identity public key.
std::string derive_mailbox_id(std::span<const uint8_t, 32> identity_pubkey);

}  // namespace messenger_registration::mailbox_id
