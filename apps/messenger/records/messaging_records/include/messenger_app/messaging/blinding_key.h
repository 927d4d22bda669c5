// The account's 32-byte blinding key, from which its unlinkable relay names are made (stored,
// else derived from the identity seed and the compartment, else random, and stored once
// made), the hourly sender-blind tokens and the owner tokens of the account's mailboxes. Free
// functions on a borrowed profile database; the database's thread.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string_view>

#include "base/bytes.h"
#include "base/secret.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_store/encrypted_db.h"
#include "messenger_vault/seed.h"

namespace messenger_app::messaging {

inline constexpr size_t kBlindingKeySize = 32;
using BlindingKey = base::Secret<kBlindingKeySize>;

inline constexpr size_t kSenderBlindTokenSize = 16;
using SenderBlindToken = std::array<uint8_t, kSenderBlindTokenSize>;

// BLAKE3 of "tavrin-msg:v1:blinding-key-compartment", the compartment name and the seed.
BlindingKey derive_blinding_key_from_seed(base::ByteView seed,
                                          messenger_vault::seed::Compartment compartment);

// The compartment named by "account_kind"; open when absent, unreadable or not UTF-8.
messenger_vault::seed::Compartment blinding_compartment(messenger_store::EncryptedDb& db);

// The stored 32-byte key; else a new one (from a 32-byte seed, else random) written to
// "blinding_key" after a second read inside an immediate transaction, which joins the
// caller's. Store on any failed read or write, and then no key is returned.
Result<BlindingKey> load_or_create_blinding_key(messenger_store::EncryptedDb& db);

// The hour number of `now`: Unix seconds / 3600; 0 before 1970.
uint64_t blind_epoch(std::chrono::system_clock::time_point now);
// blind_epoch of the system clock.
uint64_t blind_epoch_now();

// The first 16 bytes of keyed BLAKE3 under the blinding key over "tavrin-msg:v1:sender-blind",
// the mailbox id and the epoch as 8 bytes big-endian.
SenderBlindToken sender_blind_token(const BlindingKey& key, std::string_view mailbox_id,
                                    uint64_t epoch);

// The owner token of `mailbox_id`: the non-empty blob under `blob_key` as stored (any length);
// else derived from a 32-byte identity seed, so that a profile restored from its recovery
// phrase keeps its mailboxes; else 32 random bytes. Writes nothing: the caller stores the
// token under `blob_key` with the publication that uses it. Store on a failed read.
Result<base::Bytes> mailbox_owner_token(messenger_store::EncryptedDb& db, std::string_view blob_key,
                                        std::string_view mailbox_id);

}  // namespace messenger_app::messaging
