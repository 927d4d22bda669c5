/*
 * Decides which identity keys, devices and envelope keys belong to an origin, which is a contact
 * or, as `kSelfDevices`, the own other devices. The evidence is the contact's pinned identity, its
 * device list checked against the account key and a version floor, and a kept binding between two
 * identities. `vouches_for` joins them: the pin or list first, then the binding's other key. The
 * helpers named `checked_` pass read failures on, while wrappers such as `contact_identity` and
 * `authorized_identity` turn them into an absent or negative answer.
 */
#include "messenger_app/groups/member_devices.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "base/encoding.h"
#include "base/utf8.h"
#include "json/codec.h"
#include "messenger_app/groups/group_state.h"
#include "messenger_app/groups/identity_binding.h"
#include "messenger_app/messaging/peer_wrap_key.h"
#include "messenger_app/registration/contact_devices.h"
#include "messenger_crypto/prekey_bundle.h"
#include "messenger_store/account_keys.h"
#include "messenger_store/contact_keys.h"
#include "messenger_store/contacts.h"
#include "messenger_store/kv.h"

namespace messenger_app::groups::v2 {

namespace {

using messaging::MessagingError;
using messenger_crypto::PrekeyBundle;
using messenger_registration::device_list::DeviceList;
using messenger_store::EncryptedDb;

constexpr std::string_view kPendingInbound = "PendingInbound";

std::optional<PrekeyBundle> decoded_bundle(base::ByteView header) {
  auto bundle = PrekeyBundle::from_relay(header);
  if (!bundle) return std::nullopt;
  return std::move(bundle).value();
}

std::optional<IdentityPublicKey> bundle_identity(base::ByteView header) {
  auto bundle = decoded_bundle(header);
  if (!bundle) return std::nullopt;
  return std::move(bundle->identity);
}

// The contact's device list when it verifies against its account key and is not below the
// version floor; Store when a read fails.
messaging::Result<std::optional<DeviceList>> checked_device_list(EncryptedDb& db,
                                                                 std::string_view contact_id) {
  const std::optional<DeviceList> none;
  auto account =
      TRY(messenger_store::read_blob(db, registration::contact_account_pubkey_key(contact_id)));
  if (!account) return none;
  auto bytes =
      TRY(messenger_store::read_blob(db, registration::contact_device_list_key(contact_id)));
  if (!bytes) return none;
  // The list has to verify against the account key before its version means anything.
  auto list = registration::verify_device_list_bytes(*bytes, *account);
  if (!list) return none;
  auto text = TRY(messenger_store::read_blob(
      db, registration::contact_device_list_max_version_key(contact_id)));
  // Without a readable floor the value stays 0, which lets every version through.
  uint64_t floor = 0;
  if (text && base::valid_utf8(base::as_text(*text)))
    floor = device_list_floor(base::as_text(*text));
  // With a floor of 7, a list at version 6 is refused and one at 7 is used, so an older list that
  // still verifies cannot return.
  if (list->version < floor) return none;
  return std::optional<DeviceList>(std::move(list).value());
}

// Folds a failed read into "no list". Where the two must stay apart, call `checked_device_list`.
std::optional<DeviceList> current_device_list(EncryptedDb& db, std::string_view contact_id) {
  auto list = checked_device_list(db, contact_id);
  if (!list) return std::nullopt;
  return std::move(*list);
}

messaging::Result<std::optional<IdentityPublicKey>> checked_contact_identity(
    EncryptedDb& db, std::string_view contact_id) {
  auto pinned = TRY(messenger_store::get_crypto_contact_identity(db, contact_id));
  if (!pinned) return std::optional<IdentityPublicKey>();
  // The pin is stored in one of two forms: a JSON identity key, tried first, or a prekey bundle
  // that carries the identity. A blob that is neither gives nullopt.
  if (auto key = wire_json::from_json<IdentityPublicKey>(base::ByteView(*pinned)))
    return std::optional<IdentityPublicKey>(std::move(key).value());
  return bundle_identity(*pinned);
}

// The own other devices; Store when the local device list cannot be read.
messaging::Result<std::optional<std::vector<DeviceTarget>>> checked_self_devices(EncryptedDb& db) {
  // Only the error matters here, the value is dropped. `self_send_devices` has no way to report a
  // failed read, which would look like having no other devices.
  TRY(messenger_store::read_blob(db, messenger_store::kDeviceListKey));
  return registration::self_send_devices(db);
}

// Whether a header of `headers` decodes to exactly `key`.
bool lists_identity(std::span<const base::Bytes> headers, const IdentityPublicKey& key) {
  return std::any_of(headers.begin(), headers.end(), [&](const base::Bytes& header) {
    auto identity = bundle_identity(header);
    return identity && *identity == key;
  });
}

std::vector<base::Bytes> headers_of(const std::vector<DeviceTarget>& targets) {
  std::vector<base::Bytes> headers;
  headers.reserve(targets.size());
  for (const auto& target : targets) headers.push_back(target.prekey_bundle);
  return headers;
}

// The identity of the first header whose Ed25519 key is `signer`.
std::optional<IdentityPublicKey> first_with_signer(std::span<const base::Bytes> headers,
                                                   std::string_view signer) {
  for (const auto& header : headers) {
    auto identity = bundle_identity(header);
    // Matches the Ed25519 part alone, since a signer is known only by that key; `lists_identity`
    // compares the whole identity.
    if (identity && identity->ed25519_b64 == signer) return identity;
  }
  return std::nullopt;
}

using WrapKeys = std::vector<messenger_crypto::envelope_wrap::WrapPublicKey>;

// All or nothing: a single header that does not decode or has no envelope key fails the call, so
// no device is dropped unnoticed. An empty list fails as well, and callers never get zero keys as
// a success.
messaging::Result<WrapKeys> envelope_keys_of(std::span<const base::Bytes> headers) {
  if (headers.empty()) return base::fail(MessagingError::Kind::RecipientHasNoEnvelopeKey);
  WrapKeys keys;
  keys.reserve(headers.size());
  for (const auto& header : headers) {
    auto bundle = decoded_bundle(header);
    if (!bundle || !bundle->envelope_key)
      return base::fail(MessagingError::Kind::RecipientHasNoEnvelopeKey);
    keys.push_back(*bundle->envelope_key);
  }
  return keys;
}

// The binding kept for the contact; nothing when none is kept or it does not read.
messaging::Result<std::optional<IdentityBinding>> kept_binding(EncryptedDb& db,
                                                               std::string_view contact_id) {
  auto stored = TRY(messenger_store::read_blob(db, identity_binding_key(contact_id)));
  if (!stored) return std::optional<IdentityBinding>();
  auto binding = wire_json::from_json<IdentityBinding>(base::ByteView(*stored));
  if (!binding) return std::optional<IdentityBinding>();
  return std::optional<IdentityBinding>(std::move(binding).value());
}

// Whether the origin's own pin or list vouches for `key`, without a binding.
messaging::Result<bool> vouches_by_itself(EncryptedDb& db, std::string_view origin,
                                          const IdentityPublicKey& key) {
  // A blank key is refused up front, so it cannot match a record whose key is blank too.
  if (key.ed25519_b64.empty()) return false;
  if (origin == kSelfDevices) {
    auto own = TRY(checked_self_devices(db));
    return own && lists_identity(headers_of(*own), key);
  }
  // For a multi-device contact the list alone decides. If it is missing or does not verify the
  // answer is no, without a fallback to the pin, which could let in a device the list no longer
  // names.
  if (TRY(multi_device_contact(db, origin))) {
    auto list = TRY(checked_device_list(db, origin));
    if (!list) return false;
    std::vector<base::Bytes> headers;
    for (auto& entry : list->devices) headers.push_back(std::move(entry.prekey_bundle));
    return lists_identity(headers, key);
  }
  auto pinned = TRY(checked_contact_identity(db, origin));
  return pinned && *pinned == key;
}

}  // namespace

// Reads a decimal number with at most one leading plus sign. Other text gives 0, as does a number
// too large for uint64_t: "+42" is 42, while "4x", "-1" and "" are 0.
uint64_t device_list_floor(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return 0;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    const uint64_t digit = uint64_t(c - '0');
    // Tested before multiplying, as the product could wrap. With 1844674407370955161 so far, a
    // digit 5 still fits and gives the largest uint64_t, while a digit 6 returns 0.
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<IdentityPublicKey> contact_identity(EncryptedDb& db, std::string_view contact_id) {
  auto pinned = checked_contact_identity(db, contact_id);
  if (!pinned) return std::nullopt;
  return std::move(*pinned);
}

// Nullopt means no usable list; an empty vector means a valid list that names no devices.
std::optional<std::vector<base::Bytes>> device_headers(EncryptedDb& db,
                                                       std::string_view contact_id) {
  auto list = current_device_list(db, contact_id);
  if (!list) return std::nullopt;
  std::vector<base::Bytes> headers;
  headers.reserve(list->devices.size());
  for (auto& entry : list->devices) headers.push_back(std::move(entry.prekey_bundle));
  return headers;
}

// A contact's targets are identified by the hex form of the device public key and cover the whole
// list.
std::optional<std::vector<DeviceTarget>> device_targets(EncryptedDb& db, std::string_view origin) {
  if (origin == kSelfDevices) return registration::self_send_devices(db);
  auto list = current_device_list(db, origin);
  if (!list) return std::nullopt;
  std::vector<DeviceTarget> targets;
  targets.reserve(list->devices.size());
  for (auto& entry : list->devices)
    targets.push_back({base::to_hex(entry.device_pubkey), std::move(entry.prekey_bundle)});
  return targets;
}

// Looks only at whether the records exist, not whether they verify. An account key alone is not
// enough; a device list or a version floor has to be there as well.
messaging::Result<bool> multi_device_contact(EncryptedDb& db, std::string_view contact_id) {
  if (!TRY(messenger_store::read_blob(db, registration::contact_account_pubkey_key(contact_id))))
    return false;
  if (TRY(messenger_store::read_blob(db, registration::contact_device_list_key(contact_id))))
    return true;
  // A floor without a list still counts, so a contact whose list is gone is not treated as a
  // single-device one again.
  return TRY(messenger_store::read_blob(
                 db, registration::contact_device_list_max_version_key(contact_id)))
      .has_value();
}

// A binding helps only while the key's partner is itself vouched for. With P pinned and a binding
// P-R, R is accepted through P; once the pin changes to Q, R is refused although the binding is
// still stored.
messaging::Result<bool> vouches_for(EncryptedDb& db, std::string_view origin,
                                    const IdentityPublicKey& key) {
  if (TRY(vouches_by_itself(db, origin, key))) return true;
  // No binding is kept for the own devices, as `learn_identity_binding` ignores that origin.
  if (origin == kSelfDevices) return false;
  auto kept = TRY(kept_binding(db, origin));
  if (!kept) return false;
  auto partner = bound_partner(*kept, key);
  return partner && TRY(vouches_by_itself(db, origin, *partner));
}

std::string identity_binding_key(std::string_view contact_id) {
  return std::string("identity_binding:").append(contact_id);
}

// Success does not mean the binding was stored: one that fails verification or has no vouched key
// is ignored with the same ok result. Errors come from the store alone.
messaging::Result<void> learn_identity_binding(EncryptedDb& db, std::string_view contact_id,
                                               const IdentityBinding& binding) {
  if (contact_id == kSelfDevices || !identity_binding_verifies(binding)) return base::ok();
  // One of the two keys has to be vouched for without help from a binding. Otherwise bindings
  // could chain, and a kept A-B would let B-C bring in C.
  if (!TRY(vouches_by_itself(db, contact_id, binding.primary)) &&
      !TRY(vouches_by_itself(db, contact_id, binding.request)))
    return base::ok();
  // Skips the write when nothing changed. A different binding that passes the checks replaces the
  // kept one, as there is one per contact.
  if (TRY(kept_binding(db, contact_id)) == binding) return base::ok();
  TRY(messenger_store::put_blob(db, identity_binding_key(contact_id),
                                base::as_bytes(wire_json::to_json(binding))));
  return base::ok();
}

// Returns the partner of the first key that appears in the kept binding. It does not check that
// the given keys are vouched for, so the caller has to start from keys it already accepts.
std::optional<IdentityPublicKey> bound_key(EncryptedDb& db, std::string_view contact_id,
                                           std::span<const IdentityPublicKey> keys) {
  auto kept = kept_binding(db, contact_id);
  if (!kept || !*kept) return std::nullopt;
  for (const auto& key : keys)
    if (auto partner = bound_partner(**kept, key)) return partner;
  return std::nullopt;
}

// The pinned identity comes first, followed by its bound partner if there is one. Without a pin
// the result is empty, even when a binding is kept.
std::vector<IdentityPublicKey> contact_keys(EncryptedDb& db, std::string_view contact_id) {
  std::vector<IdentityPublicKey> keys;
  auto pinned = contact_identity(db, contact_id);
  if (!pinned) return keys;
  keys.push_back(std::move(*pinned));
  if (auto partner = bound_key(db, contact_id, keys)) keys.push_back(std::move(*partner));
  return keys;
}

// A failed read counts as not authorized. Use `vouches_for` where the failure has to be reported.
bool authorized_identity(EncryptedDb& db, std::string_view origin, const IdentityPublicKey& key) {
  return vouches_for(db, origin, key).value_or(false);
}

messaging::Result<bool> origin_owns_mailbox(EncryptedDb& db, std::string_view own_mailbox,
                                            std::string_view origin, std::string_view mailbox) {
  if (origin == kSelfDevices) return mailbox == own_mailbox;
  auto recorded = TRY(messenger_store::read_blob(db, keys::contact_mailbox(origin)));
  // An origin with no mailbox on record passes, as there is nothing to contradict it.
  if (!recorded || recorded->empty() || base::as_text(*recorded) == mailbox) return true;
  // Consulted only when the recorded mailbox differs: the one from the contact's card is accepted
  // as a second address.
  auto carded = TRY(messenger_store::read_blob(
      db, std::string(messenger_store::kCardMailboxPrefix).append(origin)));
  return carded && base::trim(base::as_text(*carded)) == mailbox;
}

// Turns a signer's Ed25519 key into the full identity it belongs to. For a contact, the pin and
// its bound partner are tried before the device list.
std::optional<IdentityPublicKey> control_sender(EncryptedDb& db, std::string_view origin,
                                                std::string_view signer) {
  if (origin == kSelfDevices) {
    auto own = registration::self_send_devices(db);
    if (!own) return std::nullopt;
    return first_with_signer(headers_of(*own), signer);
  }
  std::vector<IdentityPublicKey> keys = contact_keys(db, origin);
  // Without a pinned identity the device list is not searched either.
  if (keys.empty()) return std::nullopt;
  for (auto& key : keys)
    if (key.ed25519_b64 == signer) return std::move(key);
  auto headers = device_headers(db, origin);
  if (!headers) return std::nullopt;
  return first_with_signer(*headers, signer);
}

// True when some contact holds the mailbox and none of those holding it vouches for the key. With
// no such contact, or when the listing fails, there is no pin to disagree and the result is false.
bool own_pin_disagrees(EncryptedDb& db, std::string_view mailbox, const IdentityPublicKey& key) {
  auto contacts = messenger_store::list_crypto_contacts(db);
  if (!contacts) return false;
  bool disagreeing = false;
  for (const auto& contact : *contacts) {
    // Pending inbound contacts have no say here, whereas `MemberContacts` keeps those that may be
    // sent to.
    if (contact.trust_state == kPendingInbound) continue;
    auto owned = messenger_store::get_blob(db, keys::contact_mailbox(contact.contact_id));
    if (!owned || !base::valid_utf8(base::as_text(*owned))) continue;
    if (base::trim(base::as_text(*owned)) != mailbox) continue;
    // One contact that accepts the key settles it, even after others on the same mailbox did not.
    if (authorized_identity(db, contact.contact_id, key)) return false;
    disagreeing = true;
  }
  return disagreeing;
}

// Gives one wrap key per device to be reached, and an error instead of an empty list when there is
// none.
messaging::Result<WrapKeys> recipient_wrap_keys(EncryptedDb& db, std::string_view origin) {
  if (origin == kSelfDevices) {
    auto own = registration::self_send_devices(db);
    if (!own) return base::fail(MessagingError::Kind::RecipientHasNoEnvelopeKey);
    return envelope_keys_of(headers_of(*own));
  }
  // A contact without device list records is reached through the single wrap key of its primary
  // device.
  if (!TRY(multi_device_contact(db, origin))) {
    auto key = messaging::peer_wrap_key(db, origin, messaging::kPrimaryDevice);
    if (!key) return base::fail(MessagingError::Kind::RecipientHasNoEnvelopeKey);
    return WrapKeys{*key};
  }
  auto headers = device_headers(db, origin);
  // A multi-device contact without a usable list is an error; falling back to the primary device's
  // key would leave the other devices out.
  if (!headers) return base::fail(MessagingError::Kind::RecipientHasNoEnvelopeKey);
  return envelope_keys_of(*headers);
}

// Own rows count only when `self_send_devices` gives a result. With 5 rows, one of them own, the
// count is 5 in that case and 4 otherwise.
size_t recipient_count(EncryptedDb& db, std::span<const Member> rows,
                       std::string_view own_mailbox) {
  const size_t own_rows = size_t(std::count_if(rows.begin(), rows.end(), [&](const Member& row) {
    return row.member_mailbox == own_mailbox;
  }));
  size_t count = rows.size() - own_rows;
  if (own_rows > 0 && registration::self_send_devices(db)) count += own_rows;
  return count;
}

}  // namespace messenger_app::groups::v2
