// A member's leaf in the ratchet tree: credential, keys, capabilities, how the leaf came to be
// (key package, update or commit) and its signature. Plain values; any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "mls/codec.h"
#include "mls/crypto.h"
#include "mls/extension.h"

namespace mls {

inline constexpr uint16_t kCredentialBasic = 1;
inline constexpr uint16_t kCredentialX509 = 2;

struct Credential {
  uint16_t type = kCredentialBasic;
  base::Bytes identity;                   // a basic credential's identity
  std::vector<base::Bytes> certificates;  // an X.509 credential's chain

  static Credential basic(base::ByteView identity) {
    return {kCredentialBasic, base::Bytes(identity.begin(), identity.end()), {}};
  }
  void encode(Writer& w) const;
  static base::Result<Credential, Error> decode(Reader& r);
  bool operator==(const Credential&) const = default;
};

struct Capabilities {
  std::vector<uint16_t> versions;
  std::vector<uint16_t> cipher_suites;
  std::vector<uint16_t> extensions;
  std::vector<uint16_t> proposals;
  std::vector<uint16_t> credentials;

  // What this system's leaves advertise: MLS 1.0; suites 1, 2, 3 and 0x004D; basic credentials.
  static Capabilities defaults();
  void encode(Writer& w) const;
  static base::Result<Capabilities, Error> decode(Reader& r);
  bool operator==(const Capabilities&) const = default;
};

struct Lifetime {
  uint64_t not_before = 0;
  uint64_t not_after = 0;

  // From 3,600 seconds before `now` to 84 days after it.
  static Lifetime starting(uint64_t now);
  bool covers(uint64_t now) const { return not_before <= now && now <= not_after; }
  bool operator==(const Lifetime&) const = default;
};

enum class LeafNodeSource : uint8_t { KeyPackage = 1, Update = 2, Commit = 3 };

struct LeafNode {
  base::Bytes encryption_key;
  base::Bytes signature_key;
  Credential credential;
  Capabilities capabilities;
  LeafNodeSource source = LeafNodeSource::KeyPackage;
  Lifetime lifetime;        // for a key-package leaf
  base::Bytes parent_hash;  // for a commit leaf
  std::vector<Extension> extensions;
  base::Bytes signature;

  // A signed key-package leaf for this client: the default capabilities and a lifetime from an
  // hour before `now` to 84 days after it.
  static LeafNode fresh(base::ByteView encryption_key, const Credential& credential,
                        const SignatureKeyPair& signer, uint64_t now);

  void encode(Writer& w) const;
  base::Bytes encoded() const;
  static base::Result<LeafNode, Error> decode(Reader& r);

  // Signs and verifies the leaf; update and commit leaves are bound to the group and leaf index.
  void sign(const SignatureKeyPair& key, base::ByteView group_id, uint32_t leaf_index);
  base::Result<void, Error> verify(base::ByteView group_id, uint32_t leaf_index) const;

  bool operator==(const LeafNode&) const = default;

 private:
  void encode_content(Writer& w) const;
  base::Bytes to_be_signed(base::ByteView group_id, uint32_t leaf_index) const;
};

}  // namespace mls
