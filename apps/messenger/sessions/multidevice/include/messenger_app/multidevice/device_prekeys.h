// What this installation shows the account's other devices: its multi-device id
// ("md_device_id", made once) and the prekey header of its own Olm account, the "primary" one
// ("md_self_prekey_hdr"), which its device-list entry carries. On a linked device "primary" is
// the device's own account, never the donor's copy, so two devices never publish prekeys of one
// account. Free functions on a borrowed profile database; the database's thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_crypto/device_identity.h"
#include "messenger_crypto/prekeys.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::multidevice {

inline constexpr std::string_view kDeviceIdKey = "md_device_id";
inline constexpr std::string_view kSelfPrekeyHeaderKey = "md_self_prekey_hdr";

// The stored id when it is non-empty UTF-8; else 16 hex characters of BLAKE3 of 8 random bytes,
// stored (a failed write ignored). A stored id that cannot be read is never written over: the
// call then answers a new id without storing it. Cannot fail.
std::string device_id(messenger_store::EncryptedDb& db);

// A publication of `identity` with `one_time_count` fresh one-time prekeys and the own identity
// generation, keeping the stored current signed prekey when there is one (else a fresh one), with
// the "primary" envelope key attached. Crypto when the build or the attachment fails.
messaging::Result<messenger_crypto::PrekeyPublication> device_publication(
    messenger_store::EncryptedDb& db, messenger_crypto::DeviceIdentity& identity,
    size_t one_time_count);

// The stored header when it reads as a signed header with an envelope key of the current
// "primary" account; else, in one immediate transaction (joining the caller's), a header built
// by device_publication without one-time prekeys, with the account (created when missing)
// stored beside it. Store for the store, Crypto for a pickle that does not restore.
messaging::Result<base::Bytes> self_prekey_header(messenger_store::EncryptedDb& db);

}  // namespace messenger_app::multidevice
