// The profile's MLS client state between operations: the whole provider map, saved in the
// profile database in a JSON map form (the identity's key pair under "mls_identity_store", every
// other entry under "mls_store"), the profile's one MLS identity, and the groups held in that
// map. Every operation loads the state, works on it in memory and saves it whole; nothing is
// cached. Free functions on a borrowed profile database; its thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "messenger_app/mls/result.h"
#include "messenger_store/encrypted_db.h"
#include "mls/crypto.h"
#include "mls/group.h"
#include "mls/leaf_node.h"
#include "mls/provider.h"

namespace messenger_app::mls {

inline constexpr std::string_view kIdentityStoreKey = "mls_identity_store";
inline constexpr std::string_view kIdentityPublicKey = "mls_id_pub";
inline constexpr std::string_view kIdentityNameKey = "mls_id_name";

// The profile's MLS identity: a basic credential carrying the current own name and the Ed25519
// key pair that "mls_id_pub" names.
struct MlsIdentity {
  ::mls::Credential credential;
  base::Bytes signature_key;  // the credential's signature key, 32 bytes
  ::mls::SignatureKeyPair key_pair;
};

// Provider states are pinned in memory (groups point at them).
using ProviderState = std::unique_ptr<::mls::Provider>;

// The state as stored. A store error, or a stored map that does not decode, fails the load:
// an operation must never save over state it could not read.
Result<ProviderState> load_account(messenger_store::EncryptedDb& db);

// Writes "mls_identity_store" (the pair "mls_id_pub" names, or [] without an identity) and
// "mls_store" (every other entry), both in one transaction (the caller's when one is open).
// "MLS identity signer missing" when "mls_id_pub" names a pair the state does not hold.
Result<void> save_account(messenger_store::EncryptedDb& db, const ::mls::Provider& provider);

// The identity under `name`: the stored key pair, writing nothing; on first use a new pair,
// written to "mls_id_pub", "mls_id_name" and the saved state in one transaction. A stored
// public key whose pair the state lacks is "MLS identity signer missing", never a new pair.
Result<MlsIdentity> ensure_identity(messenger_store::EncryptedDb& db, ::mls::Provider& provider,
                                    base::ByteView name);

// "my_mailbox" when stored and not empty, else "self".
base::Bytes self_name(messenger_store::EncryptedDb& db);

// The stored group of that id (cipher suite 1 only), or nothing.
std::optional<::mls::Group> load_group(::mls::Provider& provider, base::ByteView group_id);

// Whether the identity is an Ed25519 signer with a 32-byte credential signature key.
bool ed25519_identity(const MlsIdentity& identity);

}  // namespace messenger_app::mls
