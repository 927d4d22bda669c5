// A key package: what a client publishes so that others can add it to a group (its init key and
// the leaf it will take), signed with its leaf's signature key. Plain values; any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "mls/codec.h"
#include "mls/crypto.h"
#include "mls/extension.h"
#include "mls/leaf_node.h"

namespace mls {

struct KeyPackage {
  uint16_t version = 1;
  uint16_t cipher_suite = kCipherSuite;
  base::Bytes init_key;
  LeafNode leaf_node;
  std::vector<Extension> extensions;
  base::Bytes signature;

  void encode(Writer& w) const;
  base::Bytes encoded() const;
  static base::Result<KeyPackage, Error> decode(Reader& r);

  void sign(const SignatureKeyPair& key);
  // The key package's own signature by its leaf's signature key.
  base::Result<void, Error> verify_signature() const;
  // MakeKeyPackageRef: the hash that names this key package.
  Hash ref() const;

  bool operator==(const KeyPackage&) const = default;

 private:
  void encode_content(Writer& w) const;
};

}  // namespace mls
