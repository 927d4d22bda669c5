/*
 * Serialises and opens what a new member needs to join a group: a Welcome holds one encrypted set
 * of group secrets per invited key package and a single encrypted GroupInfo shared by all. Joining
 * takes two steps in order, first opening the secrets with the private init key, then using their
 * joiner secret to derive the key and nonce for the GroupInfo. Opening a GroupInfo does not check
 * its signature; verify is a separate call that needs the signer's public key.
 */
#include "mls/welcome.h"

#include <algorithm>

namespace mls {

// Holds everything but the signature, so sign and verify work over the same bytes; a field added
// only to encode would go unsigned.
void GroupInfo::encode_content(Writer& w) const {
  group_context.encode(w);
  encode_extensions(w, extensions);
  w.opaque(confirmation_tag);
  w.u32(signer);
}

void GroupInfo::encode(Writer& w) const {
  encode_content(w);
  w.opaque(signature);
}

base::Result<GroupInfo, Error> GroupInfo::decode(Reader& r) {
  GroupInfo g;
  g.group_context = TRY(GroupContext::decode(r));
  g.extensions = TRY(decode_extensions(r));
  g.confirmation_tag = TRY(r.opaque_bytes());
  g.signer = TRY(r.u32());
  g.signature = TRY(r.opaque_bytes());
  return g;
}

void GroupInfo::sign(const SignatureKeyPair& key) {
  Writer w;
  encode_content(w);
  signature = sign_with_label(key, "GroupInfoTBS", w.bytes());
}

base::Result<void, Error> GroupInfo::verify(base::ByteView signature_key) const {
  Writer w;
  encode_content(w);
  return verify_with_label(signature_key, "GroupInfoTBS", w.bytes(), signature);
}

const Extension* GroupInfo::extension(uint16_t type) const {
  for (const auto& e : extensions) {
    if (e.type == type) return &e;
  }
  return nullptr;
}

base::SecretBytes GroupSecrets::encode() const {
  Writer w;
  w.opaque(joiner_secret.view());
  w.u8(path_secret ? 1 : 0);
  if (path_secret) w.opaque(path_secret->view());
  w.opaque(psk_ids);
  // The result is copied out first, then the writer's buffer is taken over and wiped so the
  // plaintext secrets do not linger in ordinary memory.
  base::SecretBytes out(w.bytes());
  auto bytes = w.take();
  base::wipe(bytes.data(), bytes.size());
  return out;
}

base::Result<GroupSecrets, Error> GroupSecrets::decode(Reader& r) {
  GroupSecrets g;
  g.joiner_secret = base::SecretBytes(TRY(r.opaque()));
  if (TRY(r.present())) g.path_secret = base::SecretBytes(TRY(r.opaque()));
  auto psks = TRY(r.vector());
  // The raw bytes are stored before the loop consumes the reader. The loop only checks that the
  // list is well formed; an unknown type fails because its length cannot be known.
  g.psk_ids.assign(psks.rest().begin(), psks.rest().end());
  // Each PreSharedKeyID: type, then its fields, then a nonce.
  while (!psks.empty()) {
    switch (TRY(psks.u8())) {
      case 1:
        TRY(psks.opaque());
        break;
      case 2:
        TRY(psks.u8());
        TRY(psks.opaque());
        TRY(psks.u64());
        break;
      default:
        return base::fail(Error::InvalidValue);
    }
    TRY(psks.opaque());
  }
  return g;
}

void Welcome::encode(Writer& w) const {
  w.u16(cipher_suite);
  w.vector([&](Writer& inner) {
    for (const auto& s : secrets) {
      inner.opaque(s.new_member);
      s.encrypted_group_secrets.encode(inner);
    }
  });
  w.opaque(encrypted_group_info);
}

base::Result<Welcome, Error> Welcome::decode(Reader& r) {
  Welcome wl;
  wl.cipher_suite = TRY(r.u16());
  wl.secrets = TRY(read_vector<EncryptedGroupSecrets>(
      r, [](Reader& in) -> base::Result<EncryptedGroupSecrets, Error> {
        EncryptedGroupSecrets s;
        s.new_member = TRY(in.opaque_bytes());
        s.encrypted_group_secrets = TRY(HpkeCiphertext::decode(in));
        return s;
      }));
  wl.encrypted_group_info = TRY(r.opaque_bytes());
  return wl;
}

base::Result<GroupSecrets, Error> open_group_secrets(const Welcome& welcome,
                                                     base::ByteView reference,
                                                     base::ByteView init_private_key) {
  for (const auto& s : welcome.secrets) {
    if (!std::equal(s.new_member.begin(), s.new_member.end(), reference.begin(), reference.end()))
      continue;
    // The encrypted GroupInfo serves as the context, so secrets moved into a Welcome with a
    // different one do not open.
    auto plain = TRY(decrypt_with_label(init_private_key, "Welcome", welcome.encrypted_group_info,
                                        s.encrypted_group_secrets));
    Reader r(plain.view());
    auto secrets = TRY(GroupSecrets::decode(r));
    // Leftover bytes after the structure are an error, even though decryption succeeded.
    TRY(r.finish());
    return secrets;
  }
  return base::fail(Error::NoMatchingKeyPackage);
}

base::Result<GroupInfo, Error> open_group_info(const Welcome& welcome,
                                               const GroupSecrets& secrets) {
  // The key is derived with the no-PSK value whatever psk_ids lists, so only a GroupInfo sealed
  // without a pre-shared key opens here.
  auto welcome_key_secret = welcome_secret(secrets.joiner_secret.view(), no_psk_secret());
  auto plain = TRY(aead_open(welcome_key(welcome_key_secret.view()).view(),
                             welcome_nonce(welcome_key_secret.view()).view(), {},
                             welcome.encrypted_group_info));
  Reader r(plain.view());
  auto info = TRY(GroupInfo::decode(r));
  TRY(r.finish());
  return info;
}

}  // namespace mls
