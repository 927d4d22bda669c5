/*
 * Turns the encryption secret of an epoch into one-time message keys for each leaf. The secret
 * starts at the root and is split downward only when a leaf is first used, after which the leaf
 * has a handshake and an application ratchet. Ratchets move forward only, and keys skipped on the
 * way are kept for late messages within the limits. The whole state can be encoded and restored,
 * which is also how it is cloned. The key and nonce for sender data are derived separately, from a
 * secret and a ciphertext sample.
 */
#include "mls/secret_tree.h"

namespace mls {

namespace tm = tree_math;

SecretTree::SecretTree(base::ByteView encryption_secret, uint32_t leaves, RatchetLimits limits)
    : leaves_(leaves), limits_(limits), nodes_(tm::node_width(leaves)), ratchets_(leaves) {
  // Only the root is filled here; ratchet derives the rest on demand.
  if (leaves > 0) nodes_[tm::root(leaves)] = base::SecretBytes(encryption_secret);
}

// The returned pointer goes into ratchets_, so it is valid only while this tree stays in place.
base::Result<SecretTree::Ratchet*, Error> SecretTree::ratchet(tm::LeafIndex leaf,
                                                              RatchetKind kind) {
  if (leaf >= leaves_) return base::fail(Error::InvalidLeafIndex);
  auto& slot = ratchets_[leaf];
  if (!slot) {
    // Derive down from the lowest ancestor that still holds its secret, deleting each secret once
    // both children have theirs.
    const tm::NodeIndex target = tm::node_of(leaf);
    std::vector<tm::NodeIndex> path = tm::direct_path(target, leaves_);
    path.insert(path.begin(), target);
    // For the first use of leaf 0 among four leaves the path is 0, 1, 3 and the search stops at
    // the root, 3. Splitting 3 fills 1 and 5, and splitting 1 fills 0 and 2. A later call for leaf
    // 1 then finds its secret at node 2 at once.
    size_t top = 0;
    while (top < path.size() && !nodes_[path[top]]) ++top;
    if (top == path.size()) return base::fail(Error::GenerationConsumed);
    for (size_t i = top; i > 0; --i) {
      const tm::NodeIndex node = path[i];
      auto secret = std::move(*nodes_[node]);
      // The reset is needed besides the move, because a moved-from optional still counts as filled
      // and the search above would stop at it.
      nodes_[node].reset();
      nodes_[*tm::left(node)] =
          expand_with_label(secret.view(), "tree", base::as_bytes("left"), kHashSize);
      nodes_[*tm::right(node)] =
          expand_with_label(secret.view(), "tree", base::as_bytes("right"), kHashSize);
    }
    auto leaf_secret = std::move(*nodes_[target]);
    nodes_[target].reset();
    // Both ratchets are made together, since the leaf secret is gone afterwards and the second
    // could not be derived later.
    slot = LeafRatchets{
        {expand_with_label(leaf_secret.view(), "handshake", {}, kHashSize), 0, {}},
        {expand_with_label(leaf_secret.view(), "application", {}, kHashSize), 0, {}},
    };
  }
  return kind == RatchetKind::Handshake ? &slot->handshake : &slot->application;
}

// The key and nonce must be derived before the secret is replaced. The old secret is not kept, so
// a generation that has been passed cannot be derived again from the ratchet.
MessageKey SecretTree::advance(Ratchet& r) {
  const uint32_t g = r.next;
  MessageKey out{g,
                 base::Secret<kAeadKeySize>::from(
                     derive_tree_secret(r.secret.view(), "key", g, kAeadKeySize).view()),
                 base::Secret<kAeadNonceSize>::from(
                     derive_tree_secret(r.secret.view(), "nonce", g, kAeadNonceSize).view())};
  r.secret = derive_tree_secret(r.secret.view(), "secret", g, kHashSize);
  ++r.next;
  return out;
}

base::Result<MessageKey, Error> SecretTree::next_key(tm::LeafIndex leaf, RatchetKind kind) {
  Ratchet* r = TRY(ratchet(leaf, kind));
  // Stops before the counter could wrap to 0 and repeat generation numbers.
  if (r->next == UINT32_MAX) return base::fail(Error::GenerationTooFar);
  return advance(*r);
}

// With next at 5, a request for 3 takes the kept key if there is one, and a request for 8 stores
// 5, 6 and 7, returns 8 and leaves next at 9.
base::Result<MessageKey, Error> SecretTree::key_for(tm::LeafIndex leaf, RatchetKind kind,
                                                    uint32_t generation) {
  Ratchet* r = TRY(ratchet(leaf, kind));
  if (generation < r->next) {
    auto kept = r->kept.find(generation);
    if (kept == r->kept.end()) return base::fail(Error::GenerationConsumed);
    MessageKey out = std::move(kept->second);
    // A kept key is handed out once; asking for the same generation again gives
    // GenerationConsumed.
    r->kept.erase(kept);
    return out;
  }
  // generation is at least next here, so the subtraction cannot wrap. The limit bounds how many
  // keys a single request can make the loop derive and store.
  if (generation - r->next > limits_.maximum_forward_distance)
    return base::fail(Error::GenerationTooFar);
  while (r->next < generation) {
    MessageKey skipped = advance(*r);
    r->kept.emplace(skipped.generation, std::move(skipped));
  }
  // With a tolerance of 2 and generation 8, the loop below drops generation 5, because 5 + 2 < 8,
  // and keeps 6 and 7.
  MessageKey out = advance(*r);
  // Late messages are read within a window below the newest generation.
  while (!r->kept.empty() && r->kept.begin()->first + limits_.out_of_order_tolerance < generation)
    r->kept.erase(r->kept.begin());
  return out;
}

// The output contains live secrets and has to be protected like the tree itself. The limits are
// included so that a restored tree treats late and early messages the same way.
void SecretTree::encode(Writer& w) const {
  w.u32(leaves_);
  w.u32(limits_.out_of_order_tolerance);
  w.u32(limits_.maximum_forward_distance);
  w.vector([&](Writer& inner) {
    for (const auto& node : nodes_) {
      inner.optional(node, [](Writer& o, const base::SecretBytes& s) { o.opaque(s.view()); });
    }
  });
  w.vector([&](Writer& inner) {
    for (const auto& leaf : ratchets_) {
      inner.optional(leaf, [](Writer& o, const LeafRatchets& r) {
        for (const Ratchet* one : {&r.handshake, &r.application}) {
          o.opaque(one->secret.view());
          o.u32(one->next);
          o.vector([&](Writer& kept) {
            for (const auto& [generation, key] : one->kept) {
              kept.u32(generation);
              // Key and nonce have fixed sizes and are written without a length, so decode must
              // read exactly as many bytes.
              kept.raw(key.key.view());
              kept.raw(key.nonce.view());
            }
          });
        }
      });
    }
  });
}

base::Result<SecretTree, Error> SecretTree::decode(Reader& r) {
  SecretTree t;
  t.leaves_ = TRY(r.u32());
  t.limits_.out_of_order_tolerance = TRY(r.u32());
  t.limits_.maximum_forward_distance = TRY(r.u32());
  auto read_secret = [](Reader& in) -> base::Result<base::SecretBytes, Error> {
    return base::SecretBytes(TRY(in.opaque()));
  };
  auto nodes = TRY(r.vector());
  while (!nodes.empty()) {
    if (TRY(nodes.present())) {
      t.nodes_.emplace_back(TRY(read_secret(nodes)));
    } else {
      t.nodes_.emplace_back();
    }
  }
  auto leaves = TRY(r.vector());
  while (!leaves.empty()) {
    if (!TRY(leaves.present())) {
      t.ratchets_.emplace_back();
      continue;
    }
    LeafRatchets both;
    for (Ratchet* one : {&both.handshake, &both.application}) {
      one->secret = TRY(read_secret(leaves));
      one->next = TRY(leaves.u32());
      auto kept = TRY(leaves.vector());
      while (!kept.empty()) {
        MessageKey key;
        key.generation = TRY(kept.u32());
        key.key = base::Secret<kAeadKeySize>::from(TRY(kept.raw(kAeadKeySize)));
        key.nonce = base::Secret<kAeadNonceSize>::from(TRY(kept.raw(kAeadNonceSize)));
        const uint32_t g = key.generation;
        one->kept.emplace(g, std::move(key));
      }
    }
    t.ratchets_.emplace_back(std::move(both));
  }
  // ratchet indexes both arrays without further size checks, so the counts must agree here. The
  // mask test accepts powers of two only: 8 & 7 is 0, while 6 & 5 is 4.
  if (t.leaves_ == 0 || (t.leaves_ & (t.leaves_ - 1)) != 0 ||
      t.nodes_.size() != tm::node_width(t.leaves_) || t.ratchets_.size() != t.leaves_)
    return base::fail(Error::InvalidValue);
  return t;
}

// Copies by encoding and decoding, so a new field must be added to both or clones lose it, and the
// leaf count must be one decode accepts. Both copies yield the same keys and nonces, so only one
// of them may be used for sending.
SecretTree SecretTree::clone() const {
  Writer w;
  encode(w);
  Reader r(w.bytes());
  return MUST(decode(r));
}

namespace {

base::ByteView sample(base::ByteView ciphertext) {
  // A ciphertext shorter than the hash size is used whole.
  return ciphertext.first(std::min(ciphertext.size(), kHashSize));
}

}  // namespace

// The sample makes the key and nonce vary with the message although the secret stays the same. The
// ciphertext must therefore exist before the sender data can be encrypted.
base::Secret<kAeadKeySize> sender_data_key(base::ByteView sender_data_secret,
                                           base::ByteView ciphertext) {
  return base::Secret<kAeadKeySize>::from(
      expand_with_label(sender_data_secret, "key", sample(ciphertext), kAeadKeySize).view());
}

base::Secret<kAeadNonceSize> sender_data_nonce(base::ByteView sender_data_secret,
                                               base::ByteView ciphertext) {
  return base::Secret<kAeadNonceSize>::from(
      expand_with_label(sender_data_secret, "nonce", sample(ciphertext), kAeadNonceSize).view());
}

}  // namespace mls
