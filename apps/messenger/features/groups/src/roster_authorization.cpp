/*
 * Keeps, for each group, a map from member mailbox to the identity keys that may speak for it, and
 * answers lookups against it. roster_keys builds the map from own devices and contacts, and
 * authorize_roster stores it with its epoch, replacing the earlier record. The lookups go through
 * checked_author_keys, which yields the map just while the group's epoch equals the record's;
 * own_group_identity is the exception and reads the record at whatever epoch. Lookups returning a
 * bool or an optional turn a failed read of the map into a refusal, while roster_lists passes it
 * on.
 */
#include "messenger_app/groups/roster_authorization.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "array_record.h"
#include "json/codec.h"
#include "messenger_app/groups/group_state.h"
#include "messenger_app/groups/identity_binding.h"
#include "messenger_app/groups/member_devices.h"
#include "messenger_app/messaging/own_identity.h"
#include "messenger_app/registration/account_devices.h"
#include "messenger_crypto/prekey_bundle.h"
#include "messenger_store/contacts.h"
#include "messenger_store/device_keys.h"
#include "messenger_store/kv.h"

namespace messenger_app::groups::v2 {

namespace {

using messaging::MessagingError;
using messenger_store::EncryptedDb;

// The stored record, read from its array form [epoch, map].
struct RosterRecord {
  static constexpr std::string_view kJsonName = "RosterAuthorization";
  uint64_t epoch = 0;
  AuthorKeys author_keys;

  // Field order is the array order: authorize_roster writes the epoch and then the map by hand, so
  // the two must change together.
  template <class V>
  void fields(V& v) {
    v("epoch", epoch);
    v("author_keys", author_keys);
  }
};

bool lists(const std::vector<IdentityPublicKey>& keys, const IdentityPublicKey& key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

messaging::Result<IdentityPublicKey> decoded_identity(base::ByteView header) {
  auto bundle = messenger_crypto::PrekeyBundle::from_relay(header);
  if (!bundle) return base::fail(MessagingError::Kind::Crypto);
  return std::move(bundle->identity);
}

// The primary key comes first, then each device key not yet listed. Without a device list the
// primary key stands alone, but a device bundle that does not decode fails the call.
messaging::Result<std::vector<IdentityPublicKey>> own_member_keys(EncryptedDb& db) {
  std::vector<IdentityPublicKey> keys{TRY(own_identity(db)).public_key()};
  auto devices = registration::self_send_devices(db);
  if (!devices) return keys;
  for (const auto& device : *devices) {
    IdentityPublicKey key = TRY(decoded_identity(device.prekey_bundle));
    if (!lists(keys, key)) keys.push_back(std::move(key));
  }
  return keys;
}

// A contact with one device is vouched for by contact_keys; one with several, by its device
// headers plus the key bound to the contact when that is not among them. Missing keys in the first
// case, or missing headers in the second, are an error. A header list that yields no key is left
// for roster_keys to refuse.
messaging::Result<std::vector<IdentityPublicKey>> contact_member_keys(EncryptedDb& db,
                                                                      const Member& row) {
  const std::string contact = member_contact(db, row.member_id, row.member_mailbox);
  if (!TRY(multi_device_contact(db, contact))) {
    std::vector<IdentityPublicKey> keys = contact_keys(db, contact);
    if (keys.empty()) return base::fail(MessagingError::group_protocol(kNoVouchedMemberKey));
    return keys;
  }
  auto headers = device_headers(db, contact);
  if (!headers) return base::fail(MessagingError::group_protocol(kNoVouchedMemberDevices));
  std::vector<IdentityPublicKey> keys;
  keys.reserve(headers->size() + 1);
  for (const auto& header : *headers) keys.push_back(TRY(decoded_identity(header)));
  if (auto partner = bound_key(db, contact, keys); partner && !lists(keys, *partner))
    keys.push_back(std::move(*partner));
  return keys;
}

// The stored map when it reads as the two-element array of the group's current epoch; Store
// when a read fails.
messaging::Result<std::optional<AuthorKeys>> checked_author_keys(EncryptedDb& db,
                                                                 std::string_view group_id) {
  const std::optional<AuthorKeys> none;
  auto stored = TRY(messenger_store::read_blob(db, roster_authorization_key(group_id)));
  if (!stored) return none;
  auto record = read_array_record<RosterRecord>(*stored);
  // A record from another epoch counts as no record: with the map stored for epoch 6 and the group
  // at 7, nothing is listed until a map for 7 is stored.
  if (!record || TRY(removal::epoch(db, group_id)) != record->epoch) return none;
  return std::optional<AuthorKeys>(std::move(record->author_keys));
}

std::optional<AuthorKeys> current_author_keys(EncryptedDb& db, std::string_view group_id) {
  auto author_keys = checked_author_keys(db, group_id);
  if (!author_keys) return std::nullopt;
  return std::move(*author_keys);
}

}  // namespace

std::string roster_authorization_key(std::string_view group_id) {
  std::string key = "group_author_keys:";
  key += group_id;
  return key;
}

messaging::Result<AuthorKeys> roster_keys(EncryptedDb& db, std::span<const Member> rows,
                                          std::string_view own_mailbox) {
  AuthorKeys map;
  for (const auto& row : rows) {
    std::vector<IdentityPublicKey> keys = row.member_mailbox == own_mailbox
                                              ? TRY(own_member_keys(db))
                                              : TRY(contact_member_keys(db, row));
    // One member without keys, or with a key whose signing part is empty, fails the whole roster
    // instead of leaving a gap in the map.
    const bool unusable =
        keys.empty() || std::any_of(keys.begin(), keys.end(), [](const IdentityPublicKey& key) {
          return key.ed25519_b64.empty();
        });
    if (unusable) return base::fail(MessagingError::Kind::Crypto);
    // Should two rows share a mailbox, the later row's keys replace the earlier ones.
    map.insert_or_assign(row.member_mailbox, std::move(keys));
  }
  return map;
}

// Writes the array that RosterRecord reads, with 7 first and the map second for epoch 7. The epoch
// is not compared with the group's, so a map may be stored ahead of time; roster_lists answers
// false until the group gets there.
messaging::Result<void> authorize_roster(EncryptedDb& db, std::string_view group_id, uint64_t epoch,
                                         const AuthorKeys& author_keys) {
  wire_json::Writer w;
  w.begin_array();
  wire_json::write(w, epoch);
  w.comma();
  wire_json::write(w, author_keys);
  w.end_array();
  TRY(messenger_store::put_blob(db, roster_authorization_key(group_id), base::as_bytes(w.take())));
  return base::ok();
}

messaging::Result<bool> roster_lists(EncryptedDb& db, std::string_view group_id,
                                     std::string_view mailbox, const IdentityPublicKey& key) {
  auto author_keys = TRY(checked_author_keys(db, group_id));
  if (!author_keys) return false;
  auto listed = author_keys->find(std::string(mailbox));
  return listed != author_keys->end() && lists(listed->second, key);
}

messaging::Result<messenger_crypto::DeviceIdentity> own_group_identity(
    EncryptedDb& db, std::string_view group_id, std::string_view own_mailbox) {
  messenger_crypto::DeviceIdentity primary = TRY(own_identity(db));
  // The newest map stored, whatever epoch the group has reached: a member takes the snapshot's
  // map before the epoch it belongs to.
  auto stored = TRY(messenger_store::read_blob(db, roster_authorization_key(group_id)));
  const auto record = stored ? read_array_record<RosterRecord>(*stored) : std::nullopt;
  if (!record) return primary;
  auto own = record->author_keys.find(std::string(own_mailbox));
  // The primary identity stays the choice unless the map has an entry for this mailbox that leaves
  // it out and lists the request identity instead.
  if (own == record->author_keys.end() || lists(own->second, primary.public_key())) return primary;
  auto request = TRY(own_request_identity(db));
  if (!request || !lists(own->second, request->public_key())) return primary;
  return std::move(*request);
}

messaging::Result<messenger_crypto::DeviceIdentity> own_identity_bound(
    EncryptedDb& db, const IdentityPublicKey& key) {
  messenger_crypto::DeviceIdentity primary = TRY(own_identity(db));
  if (primary.public_key() == key) return primary;
  auto request = TRY(own_request_identity(db));
  // Unlike own_group_identity, this does not fall back to the primary identity: a signature by
  // another key would not match the binding, so a key that fits neither identity is a failure.
  if (!request || request->public_key() != key) return base::fail(MessagingError::Kind::Crypto);
  return std::move(*request);
}

bool roster_authorizes(EncryptedDb& db, std::string_view group_id, std::string_view mailbox,
                       const IdentityPublicKey& key) {
  return roster_lists(db, group_id, mailbox, key).value_or(false);
}

bool authenticated_member(EncryptedDb& db, std::string_view group_id, std::string_view mailbox,
                          std::string_view contact_id) {
  // One listed key is enough. A contact without keys is refused, since any_of over an empty range
  // is false.
  const std::vector<IdentityPublicKey> keys = contact_keys(db, contact_id);
  return std::any_of(keys.begin(), keys.end(), [&](const IdentityPublicKey& key) {
    return roster_authorizes(db, group_id, mailbox, key);
  });
}

std::optional<std::string> authenticated_contact(EncryptedDb& db, std::string_view group_id,
                                                 std::string_view mailbox) {
  auto author_keys = current_author_keys(db, group_id);
  if (!author_keys) return std::nullopt;
  auto listed = author_keys->find(std::string(mailbox));
  if (listed == author_keys->end()) return std::nullopt;
  auto contacts = messenger_store::list_crypto_contacts(db);
  if (!contacts) return std::nullopt;
  // The first contact in the store's order that shares a key with the mailbox is the answer.
  for (const auto& contact : *contacts) {
    for (const auto& key : contact_keys(db, contact.contact_id))
      if (lists(listed->second, key)) return contact.contact_id;
  }
  return std::nullopt;
}

std::optional<std::string> authenticated_mailbox(EncryptedDb& db, std::string_view group_id,
                                                 std::string_view contact_id) {
  // own_keys are the contact's keys, not this account's. They are fetched first, so a contact
  // without keys ends the search before the map is read.
  const std::vector<IdentityPublicKey> own_keys = contact_keys(db, contact_id);
  if (own_keys.empty()) return std::nullopt;
  auto author_keys = current_author_keys(db, group_id);
  if (!author_keys) return std::nullopt;
  for (const auto& [mailbox, keys] : *author_keys) {
    for (const auto& key : own_keys)
      if (lists(keys, key)) return mailbox;
  }
  return std::nullopt;
}

}  // namespace messenger_app::groups::v2
