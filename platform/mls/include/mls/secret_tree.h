// The secret tree of an epoch: per-leaf handshake and application hash ratchets grown from the
// encryption secret, with keys handed out once. A receiver may take a generation up to
// `maximum_forward_distance` ahead of its ratchet and keeps the keys of the last
// `out_of_order_tolerance` generations it skipped; every other key is deleted when it is used or
// passed. The sender-data key and nonce too. One thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "base/secret.h"
#include "mls/codec.h"
#include "mls/crypto.h"
#include "mls/errors.h"
#include "mls/tree_math.h"

namespace mls {

struct RatchetLimits {
  uint32_t out_of_order_tolerance = 5;
  uint32_t maximum_forward_distance = 1000;
};

enum class RatchetKind { Handshake, Application };

struct MessageKey {
  uint32_t generation = 0;
  base::Secret<kAeadKeySize> key;
  base::Secret<kAeadNonceSize> nonce;
};

class SecretTree {
 public:
  SecretTree(base::ByteView encryption_secret, uint32_t leaves, RatchetLimits limits = {});

  // The key for the sender's next message.
  base::Result<MessageKey, Error> next_key(tree_math::LeafIndex leaf, RatchetKind kind);
  // The key of a received message's generation: GenerationConsumed when it was used or dropped,
  // GenerationTooFar beyond the forward limit.
  base::Result<MessageKey, Error> key_for(tree_math::LeafIndex leaf, RatchetKind kind,
                                          uint32_t generation);

  uint32_t leaves() const { return leaves_; }

  // The whole state (secrets not yet derived, ratchet positions, kept keys and the limits), so a
  // stored group resumes where it stopped.
  void encode(Writer& w) const;
  static base::Result<SecretTree, Error> decode(Reader& r);
  SecretTree clone() const;

 private:
  struct Ratchet {
    base::SecretBytes secret;  // the secret of generation `next`
    uint32_t next = 0;
    std::map<uint32_t, MessageKey> kept;  // skipped generations still open to late messages
  };
  struct LeafRatchets {
    Ratchet handshake;
    Ratchet application;
  };

  SecretTree() = default;
  base::Result<Ratchet*, Error> ratchet(tree_math::LeafIndex leaf, RatchetKind kind);
  MessageKey advance(Ratchet& ratchet);

  uint32_t leaves_ = 0;
  RatchetLimits limits_;
  std::vector<std::optional<base::SecretBytes>> nodes_;
  std::vector<std::optional<LeafRatchets>> ratchets_;
};

// The key and nonce that protect a PrivateMessage's sender data, from the first bytes of its
// ciphertext.
base::Secret<kAeadKeySize> sender_data_key(base::ByteView sender_data_secret,
                                           base::ByteView ciphertext);
base::Secret<kAeadNonceSize> sender_data_nonce(base::ByteView sender_data_secret,
                                               base::ByteView ciphertext);

}  // namespace mls
