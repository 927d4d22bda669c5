// The JSON pickle of an account:
//   {"signing_key":"<Ed25519 seed>","diffie_hellman_key":"<Curve25519 secret>",
//    "one_time_keys":{"next_key_id":n,"keys":[{"key_id","secret_key","published"}...]},
//    "fallback_keys":{"next_key_id":n,"current":null|{…},"previous":null|{…}}}
// Secrets are unpadded base64; public keys are derived again when the pickle is read.
#include "json.h"
#include "olm/account.h"

namespace olm {

using detail::Json;

// Builds the whole tree first and hands it to dump_secret_json, which scrubs it. The lambda writes
// an empty fallback slot as null, so both names are present in every pickle, as from_pickle
// requires.
base::SecretBytes Account::pickle() const {
  auto key_json = [](const std::optional<StoredKey>& key) {
    if (!key) return Json(nullptr);
    Json out = Json::object();
    out["key_id"] = key->key_id;
    out["secret_key"] = detail::secret_text(key->secret.secret());
    out["published"] = key->published;
    return out;
  };

  Json keys = Json::array();
  for (const auto& key : one_time_keys_) {
    Json entry = Json::object();
    entry["key_id"] = key.key_id;
    entry["secret_key"] = detail::secret_text(key.secret.secret());
    entry["published"] = key.published;
    // Moved, not copied, so the secret's text exists only in the tree that is scrubbed at the end.
    keys.push_back(std::move(entry));
  }
  Json one_time = Json::object();
  one_time["next_key_id"] = next_one_time_key_id_;
  one_time["keys"] = std::move(keys);

  Json fallback = Json::object();
  fallback["next_key_id"] = next_fallback_key_id_;
  fallback["current"] = key_json(fallback_key_);
  fallback["previous"] = key_json(previous_fallback_key_);

  Json tree = Json::object();
  tree["signing_key"] = detail::secret_text(signing_key_.seed());
  tree["diffie_hellman_key"] = detail::secret_text(identity_secret_.secret());
  tree["one_time_keys"] = std::move(one_time);
  tree["fallback_keys"] = std::move(fallback);
  return detail::dump_secret_json(tree);
}

// Any missing or mistyped field gives MalformedPickle, and the partly filled account is discarded.
base::Result<Account, Error> Account::from_pickle(base::ByteView pickle) {
  Json tree = TRY(detail::parse_json(base::as_text(pickle), Error::MalformedPickle));

  // Going through make_key derives the public key from the secret, so the two cannot disagree
  // whatever the pickle holds.
  auto read_key = [](const Json& entry) -> base::Result<StoredKey, Error> {
    const uint32_t key_id = TRY(detail::pickle_u32(*TRY(detail::pickle_field(entry, "key_id"))));
    base::Secret<32> secret =
        TRY(detail::pickle_secret(*TRY(detail::pickle_field(entry, "secret_key"))));
    const bool published = TRY(detail::pickle_bool(*TRY(detail::pickle_field(entry, "published"))));
    return make_key(key_id, Curve25519SecretKey::from_secret(std::move(secret)), published);
  };
  // The name has to be present: null stands for an empty slot, while an absent name is
  // MalformedPickle.
  auto read_optional_key =
      [&](const Json& object,
          std::string_view name) -> base::Result<std::optional<StoredKey>, Error> {
    const Json& entry = *TRY(detail::pickle_field(object, name));
    if (entry.is_null()) return std::optional<StoredKey>();
    return std::optional<StoredKey>(TRY(read_key(entry)));
  };
  // The reads sit in a lambda so that a failing TRY returns from it and not from from_pickle.
  // Control then reaches the scrub below on success and failure alike.
  auto read = [&]() -> base::Result<Account, Error> {
    Account account;
    account.signing_key_ = Ed25519KeyPair::from_seed(
        TRY(detail::pickle_secret(*TRY(detail::pickle_field(tree, "signing_key")))));
    account.identity_secret_ = Curve25519SecretKey::from_secret(
        TRY(detail::pickle_secret(*TRY(detail::pickle_field(tree, "diffie_hellman_key")))));
    account.identity_key_ = account.identity_secret_.public_key();

    const Json& one_time = *TRY(detail::pickle_field(tree, "one_time_keys"));
    // The counter is restored from its own field. Deriving it from the keys present would hand out
    // the ids of used or dropped keys again.
    account.next_one_time_key_id_ =
        TRY(detail::pickle_u32(*TRY(detail::pickle_field(one_time, "next_key_id"))));
    const Json& keys = *TRY(detail::pickle_field(one_time, "keys"));
    // The limit is the one generate_one_time_keys trims to, so a full account still loads. A
    // longer list is refused, not shortened.
    if (!keys.is_array() || keys.size() > kMaxOneTimeKeys)
      return base::fail(Error::MalformedPickle);
    // The array's order is kept because generate_one_time_keys takes the front of the vector for
    // the oldest keys.
    for (const Json& entry : keys) account.one_time_keys_.push_back(TRY(read_key(entry)));

    const Json& fallback = *TRY(detail::pickle_field(tree, "fallback_keys"));
    account.next_fallback_key_id_ =
        TRY(detail::pickle_u32(*TRY(detail::pickle_field(fallback, "next_key_id"))));
    account.fallback_key_ = TRY(read_optional_key(fallback, "current"));
    account.previous_fallback_key_ = TRY(read_optional_key(fallback, "previous"));
    return account;
  };
  auto account = read();
  // Every read has finished by now; scrubbing earlier would overwrite the secrets before they were
  // decoded.
  detail::scrub(tree);
  return account;
}

}  // namespace olm
