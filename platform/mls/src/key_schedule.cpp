/*
 * Derives the secrets of one epoch and encodes the group context they are bound to. The previous
 * init secret and the commit secret give the joiner secret; that and the PSK secret give a member
 * secret, which yields the welcome secret and the epoch secret. The other secrets come from the
 * epoch secret, each under its own label.
 */
#include "mls/key_schedule.h"

namespace mls {

void GroupContext::encode(Writer& w) const {
  w.u16(version);
  w.u16(cipher_suite);
  w.opaque(group_id);
  w.u64(epoch);
  w.opaque(tree_hash);
  w.opaque(confirmed_transcript_hash);
  encode_extensions(w, extensions);
}

base::Bytes GroupContext::encoded() const {
  Writer w;
  encode(w);
  return w.take();
}

base::Result<GroupContext, Error> GroupContext::decode(Reader& r) {
  GroupContext c;
  c.version = TRY(r.u16());
  c.cipher_suite = TRY(r.u16());
  c.group_id = TRY(r.opaque_bytes());
  c.epoch = TRY(r.u64());
  c.tree_hash = TRY(r.opaque_bytes());
  c.confirmed_transcript_hash = TRY(r.opaque_bytes());
  c.extensions = TRY(decode_extensions(r));
  return c;
}

base::SecretBytes joiner_secret(base::ByteView previous_init_secret, base::ByteView commit_secret,
                                base::ByteView group_context) {
  auto prk = extract(previous_init_secret, commit_secret);
  return expand_with_label(prk.view(), "joiner", group_context, kHashSize);
}

EpochSecrets epoch_secrets(base::ByteView joiner, base::ByteView psk_secret,
                           base::ByteView group_context) {
  auto member_secret = extract(joiner, psk_secret);
  auto epoch_secret = expand_with_label(member_secret.view(), "epoch", group_context, kHashSize);
  auto derive = [&](std::string_view label) { return derive_secret(epoch_secret.view(), label); };
  // The values are positional and must follow the field order of EpochSecrets. The welcome secret
  // comes from the member secret, which does not depend on the group context, so welcome_secret
  // can compute the same value without one.
  return EpochSecrets{
      base::SecretBytes(joiner),
      derive_secret(member_secret.view(), "welcome"),
      derive("sender data"),
      derive("encryption"),
      derive("exporter"),
      derive("external"),
      derive("confirm"),
      derive("membership"),
      derive("resumption"),
      derive("authentication"),
      derive("init"),
  };
}

// Repeats the first step of epoch_secrets; a change to the derivation must be made in both or the
// two welcome secrets differ.
base::SecretBytes welcome_secret(base::ByteView joiner, base::ByteView psk_secret) {
  auto member_secret = extract(joiner, psk_secret);
  return derive_secret(member_secret.view(), "welcome");
}

base::Bytes no_psk_secret() { return base::Bytes(kHashSize, 0); }

base::SecretBytes export_secret(base::ByteView exporter_secret, std::string_view label,
                                base::ByteView context, uint16_t length) {
  // The label selects a secret first, then the context is mixed in as a hash, so its length does
  // not matter.
  auto derived = derive_secret(exporter_secret, label);
  return expand_with_label(derived.view(), "exported", hash(context), length);
}

base::SecretBytes welcome_key(base::ByteView welcome_secret) {
  return expand_with_label(welcome_secret, "key", {}, kAeadKeySize);
}

// Depends on the welcome secret alone, as welcome_key does, so one welcome secret gives one key
// and nonce pair and must not encrypt two different messages.
base::SecretBytes welcome_nonce(base::ByteView welcome_secret) {
  return expand_with_label(welcome_secret, "nonce", {}, kAeadNonceSize);
}

base::Bytes confirmation_tag(base::ByteView confirmation_key,
                             base::ByteView confirmed_transcript_hash) {
  auto tag = mac(confirmation_key, confirmed_transcript_hash);
  return base::Bytes(tag.view().begin(), tag.view().end());
}

}  // namespace mls
