// Delivery records of the group senders: for one payload (this device's chain distribution, a
// pending control), the recipients that already received it, so that a repeated run sends
// only to those still missing. Stored under "group_delivered:{kind}:{scope}" as the compact
// array [payload hash, entries]; a record made for another payload reads as empty and is
// overwritten by the next entry. And the terminal copy: one group payload sealed to one
// device's envelope key inside a relay enqueue request. Functions on a borrowed profile
// database, on its thread; a Delivered value belongs to one sending run.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "messenger_app/delivery/enqueue_requests.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_crypto/envelope_wrap.h"
#include "messenger_relay_protocol/mailbox.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::groups::v2 {

// "m:" followed by the recipient as it is.
std::string member_entry(std::string_view recipient);
// "d:" followed by the compact JSON array of the recipient and the device.
std::string device_entry(std::string_view recipient, std::string_view device);

struct Delivered {
  std::string key;           // empty for a record that is never stored
  std::string payload_hash;  // BLAKE3 of the payload, lower-case hex
  std::set<std::string> entries;

  // The record of `payload` under "group_delivered:{kind}:{scope}". Store when the read fails;
  // a damaged or foreign stored value reads as no entries.
  static messaging::Result<Delivered> load(messenger_store::EncryptedDb& db, std::string_view scope,
                                           std::string_view kind, base::ByteView payload);
  // The entries stored under `key` for `payload_hash`; empty for anything else stored there.
  static messaging::Result<std::set<std::string>> stored(messenger_store::EncryptedDb& db,
                                                         std::string_view key,
                                                         std::string_view payload_hash);

  // Adds `entry` and, unless it was there or the record is never stored, writes the union of
  // this record and what another run stored for the same payload meanwhile. Store when the
  // read or the write fails.
  messaging::Result<void> record(messenger_store::EncryptedDb& db, std::string_view entry);
  bool contains(std::string_view entry) const { return entries.contains(std::string(entry)); }
};

// `payload` sealed to `envelope_key` under a fresh random envelope name, as an enqueue request
// for `mailbox` under the send's addressing. Crypto when sealing fails.
messaging::Result<messenger_relay_protocol::EnqueueRequest> terminal_copy(
    const messaging::CopyAddressing& addressing, std::string_view mailbox,
    const messenger_crypto::envelope_wrap::WrapPublicKey& envelope_key, base::ByteView payload,
    uint32_t ttl_secs);

}  // namespace messenger_app::groups::v2
