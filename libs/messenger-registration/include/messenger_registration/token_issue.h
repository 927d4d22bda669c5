// The statement an identity signs to ask a relay for an anti-spam token: its signature over the
// blinded message, made by the registered identity key. Pure functions; any thread.
#pragma once

#include "base/bytes.h"
#include "core_crypto/signatures.h"

namespace messenger_registration::record {

// The 64-byte signature of `identity` over `blind_msg`.
base::Bytes sign_token_issue(const core_crypto::signatures::KeyPair& identity,
                             base::ByteView blind_msg);

// True only for a valid 32-byte identity key and a 64-byte signature over `blind_msg`.
bool verify_token_issue(base::ByteView identity_pubkey, base::ByteView blind_msg,
                        base::ByteView sig);

}  // namespace messenger_registration::record
