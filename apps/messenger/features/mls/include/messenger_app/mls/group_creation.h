// Creating MLS groups and the key packages through which invitees join them, under the one
// configuration every group of the system shares (MLS 1.0, cipher suite 1, basic credentials
// with Ed25519 keys, the ratchet tree in every Welcome, encrypted handshake messages), and the
// raw-byte tests of key packages and Welcomes received from peers. Blocking functions on a
// borrowed profile database; the thread that does the profile's network work.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "messenger_app/mls/account.h"
#include "messenger_app/mls/group_meta.h"
#include "messenger_app/mls/outbox.h"
#include "messenger_app/mls/payloads.h"
#include "messenger_store/encrypted_db.h"
#include "mls/group.h"
#include "mls/key_package.h"

namespace messenger_app::mls {

// The settings of every group this profile creates or joins: encrypted handshake messages, no
// padding, the sender ratchets' defaults, and one past epoch whose application messages can
// still be read, so that a message sent just before a commit and fetched after it is not lost.
::mls::GroupConfig group_config();

struct CreatedGroup {
  std::string gid_hex;              // 32 hex characters
  std::vector<OutgoingItem> items;  // one KpRequest per invitee, in the given order
};

// A new group owned by this profile: the state, the owner's metadata, the index entry and the
// KpRequest items, queued in the MLS outbox, are written in one transaction; the items are
// also returned.
Result<CreatedGroup> mls_create_group(messenger_store::EncryptedDb& db, std::string_view name,
                                      std::span<const MlsInvitee> invitees);

// A group at epoch 0 with the identity as its only member, written into the provider.
Result<::mls::Group> create_group(::mls::Provider& provider, const MlsIdentity& identity);

// A fresh key package (the KeyPackage structure alone), its private keys kept in the provider
// until the caller saves it.
Result<base::Bytes> new_key_package(::mls::Provider& provider, const MlsIdentity& identity);

// Header tests on the raw bytes (length, cipher suite, then version), one whole KeyPackage, a
// 32-byte signature key, then the MLS verification at the current time. Nothing is written.
base::Result<::mls::KeyPackage, MlsInputError> validated_key_package(::mls::Provider& provider,
                                                                     base::ByteView bytes);

// The first six bytes of an MLSMessage that should hold a Welcome: MLS 1.0, the Welcome wire
// format and cipher suite 1.
base::Result<void, MlsInputError> ensure_welcome_header(base::ByteView message);

}  // namespace messenger_app::mls
