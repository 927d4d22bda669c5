// The account's 32-byte blinding key, from which its unlinkable relay names are made: stored,
// else derived from the identity seed and the compartment, else random, and stored once made.
// Free functions on a borrowed profile database; the database's thread.
#pragma once

#include "base/bytes.h"
#include "base/secret.h"
#include "messenger_store/encrypted_db.h"
#include "messenger_vault/seed.h"

namespace messenger_app::messaging {

inline constexpr size_t kBlindingKeySize = 32;
using BlindingKey = base::Secret<kBlindingKeySize>;

// BLAKE3 of "tavrin-msg:v1:blinding-key-compartment", the compartment name and the seed.
BlindingKey derive_blinding_key_from_seed(base::ByteView seed,
                                          messenger_vault::seed::Compartment compartment);

// The compartment named by "account_kind"; open when absent, unreadable or not UTF-8.
messenger_vault::seed::Compartment blinding_compartment(messenger_store::EncryptedDb& db);

// The stored 32-byte key, or a new one written to "blinding_key" before it is returned; a
// store error on any read or on the write.
messenger_store::Result<BlindingKey> load_or_create_blinding_key(messenger_store::EncryptedDb& db);

}  // namespace messenger_app::messaging
