/*
 * Moves a profile's MLS state between two database blobs and an in-memory provider, and makes the
 * signing identity on first use. load_account fills the provider from both blobs; callers change
 * it in memory and must call save_account, which rewrites both blobs whole, for the change to
 * last. The identity's key pair has a blob of its own and is found through the stored public key.
 * Writes run inside a StateTx, which joins a transaction already open on the database, so a caller
 * can wrap several saves into one.
 */
#include "messenger_app/mls/account.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "json/codec.h"
#include "json/tuples.h"
#include "messenger_store/account_keys.h"
#include "messenger_store/group_keys.h"
#include "messenger_store/kv.h"
#include "state_tx.h"

namespace messenger_app::mls {

namespace detail {

Result<StateTx> StateTx::begin(messenger_store::EncryptedDb& db) {
  auto tx = db.immediate_tx();
  if (tx) return StateTx(std::move(tx).value());
  // An outer transaction is open, so this object owns none: its commit() does nothing and the
  // outer owner decides when the writes take effect.
  if (tx.error().kind == messenger_store::StoreError::Kind::NestedTransaction) {
    return StateTx(std::nullopt);
  }
  return base::fail(messenger_store::display(tx.error()));
}

Result<void> StateTx::commit() {
  if (!own_) return base::ok();
  auto done = own_->commit();
  // Released whether or not the commit succeeded, so a second commit() is a no-op.
  own_.reset();
  return store_text(std::move(done));
}

}  // namespace detail

namespace {

using Entries = std::vector<std::pair<base::Bytes, base::Bytes>>;

// One map entry; the map form writes it as [key, value].
struct MapEntry {
  static constexpr std::string_view kJsonName = "MapEntry";
  base::Bytes key;
  base::Bytes value;
  template <class V>
  void fields(V& v) {
    v("key", key);
    v("value", value);
  }
};

// Only the values are wiped; the keys are lookup ids.
void wipe_entries(std::vector<MapEntry>& entries) {
  for (auto& entry : entries) base::wipe(entry.value.data(), entry.value.size());
}

void wipe_text(std::string& text) { base::wipe(text.data(), text.size()); }

// [[key,value],...] with keys and values as arrays of byte values.
std::string encode_map(const Entries& entries) {
  std::vector<MapEntry> form;
  for (const auto& [key, value] : entries) form.push_back({key, value});
  wire_json::Writer w;
  wire_json::Tuples::write(w, form);
  // The copies are wiped here, but the returned text still holds the same secrets; put_text wipes
  // that once it is written.
  wipe_entries(form);
  return w.take();
}

// Adds the entries of one blob to the provider. A missing blob is a fresh profile and adds
// nothing. An undecodable one must be an error: if it read as empty, the next save_account would
// replace the stored state with an empty map.
Result<void> load_map(messenger_store::EncryptedDb& db, std::string_view key,
                      ::mls::Provider& into) {
  auto stored = TRY(detail::store_text(messenger_store::read_blob(db, key)));
  if (!stored) return base::ok();
  auto entries = wire_json::from_json<std::vector<MapEntry>>(*stored);
  base::wipe(stored->data(), stored->size());
  if (!entries) {
    return base::fail("stored MLS state \"" + std::string(key) +
                      "\" is unreadable: " + wire_json::display(entries.error()));
  }
  // In list order, so that a key listed twice keeps its last value.
  for (auto& entry : *entries) into.write(entry.key, entry.value);
  wipe_entries(*entries);
  return base::ok();
}

// Takes the text by value so that it can wipe its own copy, whether or not the write succeeded.
// Callers should move the text in, or their copy keeps the secrets.
Result<void> put_text(messenger_store::EncryptedDb& db, std::string_view key, std::string text) {
  auto written = messenger_store::put_blob(db, key, base::as_bytes(text));
  wipe_text(text);
  return detail::store_text(std::move(written));
}

}  // namespace

Result<ProviderState> load_account(messenger_store::EncryptedDb& db) {
  auto provider = std::make_unique<::mls::Provider>();
  TRY(load_map(db, messenger_store::kMlsStoreKey, *provider));
  // The identity's entries replace any copy of them in the main map.
  TRY(load_map(db, kIdentityStoreKey, *provider));
  return provider;
}

// Splits the provider's entries into the identity's key pair and the rest, encodes both and writes
// them in one transaction. With five entries of which one is the signer, the identity blob gets
// one and the main blob four. Entries removed from the provider vanish from the store, so it must
// have been filled by load_account first.
Result<void> save_account(messenger_store::EncryptedDb& db, const ::mls::Provider& provider) {
  auto public_key = TRY(detail::store_text(messenger_store::read_blob(db, kIdentityPublicKey)));
  Entries identity;
  std::optional<base::Bytes> identity_key;
  if (public_key) {
    identity_key = ::mls::Provider::signer_key_id(*public_key);
    auto pair = provider.read(*identity_key);
    // Checked before anything is written, so a provider lacking the signer cannot overwrite the
    // blob that holds it.
    if (!pair || !provider.signer(*public_key)) return base::fail("MLS identity signer missing");
    identity.emplace_back(*identity_key, std::move(*pair));
  }
  Entries rest = provider.entries();
  // Without a stored public key identity_key is empty and equals no entry, so everything stays in
  // the main map.
  std::erase_if(rest, [&](const auto& entry) { return entry.first == identity_key; });
  std::string identity_form = encode_map(identity);
  std::string rest_form = encode_map(rest);
  for (auto* entries : {&identity, &rest}) {
    for (auto& [key, value] : *entries) base::wipe(value.data(), value.size());
  }
  auto tx = TRY(detail::StateTx::begin(db));
  TRY(put_text(db, kIdentityStoreKey, std::move(identity_form)));
  TRY(put_text(db, messenger_store::kMlsStoreKey, std::move(rest_form)));
  return tx.commit();
}

// The length test comes first, so that a signature key of another size is refused before the bytes
// are compared.
bool ed25519_identity(const MlsIdentity& identity) {
  return identity.signature_key.size() == 32 &&
         std::equal(identity.signature_key.begin(), identity.signature_key.end(),
                    identity.key_pair.public_key.begin());
}

// Returns the stored identity, or makes and saves one. The credential carries the `name` passed
// in, not the one stored earlier. A stored public key without its key pair is an error, since a
// new pair would not match the key that existing groups know this member by.
Result<MlsIdentity> ensure_identity(messenger_store::EncryptedDb& db, ::mls::Provider& provider,
                                    base::ByteView name) {
  auto stored = TRY(detail::store_text(messenger_store::read_blob(db, kIdentityPublicKey)));
  if (stored) {
    auto pair = stored->size() == 32 ? provider.signer(*stored) : std::nullopt;
    if (!pair) return base::fail("MLS identity signer missing");
    return MlsIdentity{::mls::Credential::basic(name), std::move(*stored), std::move(*pair)};
  }
  MlsIdentity made{::mls::Credential::basic(name), {}, ::mls::SignatureKeyPair::generate()};
  made.signature_key.assign(made.key_pair.public_key.begin(), made.key_pair.public_key.end());
  // The signer must be in the provider and the public key in the database before save_account
  // runs: it reads that key to pick out the identity's entry and fails if the provider has no such
  // signer.
  provider.store_signer(made.key_pair);
  auto tx = TRY(detail::StateTx::begin(db));
  TRY(detail::store_text(messenger_store::put_blob(db, kIdentityPublicKey, made.signature_key)));
  TRY(detail::store_text(messenger_store::put_blob(db, kIdentityNameKey, name)));
  // save_account finds the transaction opened above and joins it; the commit below covers all the
  // writes.
  TRY(save_account(db, provider));
  TRY(tx.commit());
  return made;
}

// The own mailbox, or "self" while it is unset, empty or unreadable.
base::Bytes self_name(messenger_store::EncryptedDb& db) {
  auto own = messenger_store::get_blob(db, messenger_store::kOwnMailboxKey);
  if (own && !own->empty()) return std::move(*own);
  return base::to_bytes("self");
}

// Every load failure gives nullopt, so callers cannot tell an absent group from one that failed to
// load.
std::optional<::mls::Group> load_group(::mls::Provider& provider, base::ByteView group_id) {
  auto group = ::mls::Group::load(provider, group_id);
  if (!group) return std::nullopt;
  return std::move(group).value();
}

}  // namespace messenger_app::mls
