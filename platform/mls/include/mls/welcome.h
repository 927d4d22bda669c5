// What a new member receives: the group information (the new epoch's context, extensions such as
// the ratchet tree, the confirmation tag, signed by the committer), the group secrets encrypted to
// each new member's init key, and the Welcome that carries both. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "mls/codec.h"
#include "mls/crypto.h"
#include "mls/extension.h"
#include "mls/key_schedule.h"

namespace mls {

struct GroupInfo {
  GroupContext group_context;
  std::vector<Extension> extensions;
  base::Bytes confirmation_tag;
  uint32_t signer = 0;
  base::Bytes signature;

  void encode(Writer& w) const;
  static base::Result<GroupInfo, Error> decode(Reader& r);
  void sign(const SignatureKeyPair& key);
  base::Result<void, Error> verify(base::ByteView signature_key) const;
  const Extension* extension(uint16_t type) const;
  bool operator==(const GroupInfo&) const = default;

 private:
  void encode_content(Writer& w) const;
};

struct GroupSecrets {
  base::SecretBytes joiner_secret;
  std::optional<base::SecretBytes> path_secret;
  // The PreSharedKeyID entries as read; this layer joins only groups that name none.
  base::Bytes psk_ids;

  base::SecretBytes encode() const;
  static base::Result<GroupSecrets, Error> decode(Reader& r);
};

struct EncryptedGroupSecrets {
  base::Bytes new_member;  // the key package reference
  HpkeCiphertext encrypted_group_secrets;
  bool operator==(const EncryptedGroupSecrets&) const = default;
};

struct Welcome {
  uint16_t cipher_suite = kCipherSuite;
  std::vector<EncryptedGroupSecrets> secrets;
  base::Bytes encrypted_group_info;

  void encode(Writer& w) const;
  static base::Result<Welcome, Error> decode(Reader& r);
  bool operator==(const Welcome&) const = default;
};

// The group secrets of a Welcome for the key package whose reference is `reference`, decrypted
// with its init key; NoMatchingKeyPackage when the Welcome has none for it.
base::Result<GroupSecrets, Error> open_group_secrets(const Welcome& welcome,
                                                     base::ByteView reference,
                                                     base::ByteView init_private_key);
// The group information of a Welcome, decrypted with the key from the group secrets.
base::Result<GroupInfo, Error> open_group_info(const Welcome& welcome, const GroupSecrets& secrets);

}  // namespace mls
