/*
 * Checks how a relay opens its layer of an onion packet and seals a reply. Packets for the good
 * route come from the client's own wrap functions, so both sides must agree on the format. For
 * malformed layers, plain_of lays out the plaintext and layer_over encrypts it correctly, so that
 * decryption succeeds and the refusal must come from parsing what is inside.
 */
#include "messenger_relay_server/onion_layers.h"

#include <gtest/gtest.h>

#include "base/canonical.h"
#include "core_crypto/random.h"

namespace messenger_relay_server {
namespace {

namespace onion = messenger_registration::onion;
using core_crypto::device_pairing::PairingKey;

// Stops the program on an empty value, because a helper that returns a value cannot use the ASSERT
// macros.
template <class T>
T must_have(std::optional<T> value) {
  if (!value) base::fatal("test: no value");
  return std::move(*value);
}

// A layer over a plaintext of the test's choosing, sealed as a sender would seal it.
base::Bytes layer_over(const PairingKey& hop, base::ByteView plain) {
  // A new key pair for each layer: its public half travels in front, and the hop derives the same
  // layer key from it and its own secret.
  auto ephemeral = PairingKey::generate();
  auto shared = ephemeral.shared_secret_bytes(hop.public_bytes());
  auto nonce = core_crypto::random::generate_nonce();
  auto sealed = MUST(core_crypto::aead::encrypt(onion::layer_key(shared->view()), nonce,
                                                base::as_bytes(onion::kLayerAad), plain));
  base::Bytes out;
  // 56 is the 32-byte public key plus the 24-byte nonce. The order key, nonce, ciphertext is what
  // peel reads.
  out.reserve(56 + sealed.size());
  base::append(out, ephemeral.public_bytes());
  base::append(out, nonce);
  base::append(out, sealed);
  return out;
}

base::Bytes plain_of(uint8_t kind, std::string_view next, base::ByteView rest) {
  // One kind byte and a four-byte big-endian address length come first. Kind 1 with the address
  // "abc" gives 1, 0, 0, 0, 3, then the three letters, then the rest.
  base::Bytes out(5);
  out[0] = kind;
  base::store_be32(out.data() + 1, uint32_t(next.size()));
  base::append(out, base::as_bytes(next));
  base::append(out, rest);
  return out;
}

TEST(OnionPeel, ForwardAndFinalLayersOfARoute) {
  auto first = PairingKey::generate(), last = PairingKey::generate();
  std::vector<onion::OnionHop> route = {{"https://a.example", first.public_bytes()},
                                        {"https://b.example:8443", last.public_bytes()}};
  const std::string payload = R"({"kind":"invite","invite_id":"x"})";
  auto wrapped = must_have(onion::wrap_with_reply(route, base::as_bytes(payload)));

  auto outer = peel_keep_secret(first, wrapped.packet);
  ASSERT_TRUE(outer.has_value());
  // The reply secret at the first hop must equal the client's first reply key, or the client could
  // not open what this relay seals.
  EXPECT_TRUE(outer->reply_secret == wrapped.reply_keys[0]);
  auto* forward = std::get_if<PeeledForward>(&outer->peeled);
  ASSERT_NE(forward, nullptr);
  EXPECT_EQ(base::as_text(forward->next_hop), "https://b.example:8443");

  EXPECT_FALSE(peel(first, forward->inner).has_value());  // not this relay's layer
  auto inner = peel(last, forward->inner);
  ASSERT_TRUE(inner.has_value());
  auto* terminal = std::get_if<PeeledTerminal>(&*inner);
  ASSERT_NE(terminal, nullptr);
  EXPECT_EQ(base::as_text(terminal->payload), payload);
}

TEST(OnionPeel, EveryFlippedByteIsRefused) {
  auto hop = PairingKey::generate();
  auto wrapped = must_have(onion::wrap({{"https://a.example", hop.public_bytes()}},
                                       base::as_bytes(std::string_view("ping"))));
  // The undamaged packet must open first; otherwise the refusals below would prove nothing.
  ASSERT_TRUE(peel(hop, wrapped.packet).has_value());
  for (size_t at = 0; at < wrapped.packet.size(); ++at) {
    base::Bytes damaged = wrapped.packet;
    damaged[at] ^= 0x01;  // not the top bit of the key, which X25519 ignores
    EXPECT_FALSE(peel(hop, damaged).has_value()) << at;
  }
}

TEST(OnionPeel, RefusesMalformedLayers) {
  auto hop = PairingKey::generate();
  base::Bytes padded = onion::pad_payload(base::as_bytes(std::string_view("p")));
  base::Bytes overlong = padded;
  // The prefix now claims the size of the whole buffer, its own four bytes included, so it reaches
  // four bytes past the end.
  base::store_be32(overlong.data(), uint32_t(overlong.size()));
  struct Case {
    const char* name;
    base::Bytes packet;
  };
  // 55 bytes is one short of key and nonce. Kind 1 forwards and needs an address; kind 0 is final
  // and must have none.
  const Case kCases[] = {
      {"55 bytes", base::Bytes(55, 1)},
      {"forward without address", layer_over(hop, plain_of(1, "", padded))},
      {"final with address", layer_over(hop, plain_of(0, "abc", padded))},
      {"kind 2", layer_over(hop, plain_of(2, "https://a.example", padded))},
      {"length prefix past the end", layer_over(hop, plain_of(0, "", overlong))},
      {"plaintext shorter than its header", layer_over(hop, base::Bytes{1, 0, 0})},
      {"address past the end", layer_over(hop,
                                          [] {
                                            // The length bytes 0, 0, 1, 0 mean 256, but a single
                                            // address byte follows.
                                            base::Bytes p = {1, 0, 0, 1, 0, 'h'};
                                            return p;
                                          }())},
  };
  for (const auto& c : kCases) EXPECT_FALSE(peel(hop, c.packet).has_value()) << c.name;
  // The zero bytes behind a final payload are not looked at.
  base::Bytes tail = padded;
  tail.back() = 0xff;
  auto peeled = peel(hop, layer_over(hop, plain_of(0, "", tail)));
  ASSERT_TRUE(peeled.has_value());
  EXPECT_EQ(std::get<PeeledTerminal>(*peeled).payload, base::Bytes{'p'});
}

TEST(OnionReplySeal, SizesFollowTheBucketsAndTheClientOpensIt) {
  auto secret = PairingKey::generate().secret().clone();
  struct Case {
    size_t plaintext, sealed;
  };
  // 296 is 256 + 40 and 1064 is 1024 + 40. Lengths 0 and 2 come out the same size, so the sealed
  // reply does not tell them apart. 253 already needs the larger bucket, since the bucket holds
  // more than the bare text.
  for (const auto& c : {Case{0, 296}, Case{253, 1064}, Case{2, 296}}) {
    auto sealed = MUST(seal_reply(secret, base::Bytes(c.plaintext, 'r')));
    EXPECT_EQ(sealed.size(), c.sealed) << c.plaintext;
    std::vector<ReplySecret> keys;
    keys.push_back(secret.clone());
    EXPECT_EQ(onion::open_reply(keys, sealed), base::Bytes(c.plaintext, 'r'));
  }
}

}  // namespace
}  // namespace messenger_relay_server
