#include "messenger_registration/onion.h"

#include <gtest/gtest.h>

#include "base/canonical.h"
#include "base/encoding.h"
#include "base/testing/byte_fixtures.h"
#include "core_crypto/device_pairing.h"
#include "onion_frame.h"

namespace {

using namespace messenger_registration::onion;
using core_crypto::device_pairing::PairingKey;

using base::testing::fixed;

// RFC 7748 section 6.1: Bob's key is the hop's onion key, Alice's the ephemeral one.
const auto kOnionSecret =
    fixed<32>("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
const auto kEphemeralSecret =
    fixed<32>("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
const auto kShared = fixed<32>("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
const auto kNonce = fixed<24>("404142434445464748494a4b4c4d4e4f5051525354555657");

// What a hop reads from its layer: kind, address and inner part.
struct Opened {
  uint8_t kind;
  std::string next;
  base::Bytes inner;
};

std::optional<Opened> open_layer(const PairingKey& key, base::ByteView layer) {
  if (layer.size() < kLayerHeaderSize) return std::nullopt;
  auto shared = key.shared_secret_bytes(layer.first<kKeySize>());
  if (!shared) return std::nullopt;
  auto plain = core_crypto::aead::decrypt(layer_key(shared->view()), layer.subspan(32, 24),
                                          base::as_bytes(kLayerAad), layer.subspan(56));
  if (!plain || plain->size() < 5) return std::nullopt;
  uint32_t length = base::load_be32(plain->data() + 1);
  if (plain->size() < 5 + uint64_t(length)) return std::nullopt;
  Opened out{(*plain)[0], std::string(base::as_text(base::ByteView(*plain).subspan(5, length))),
             base::Bytes(plain->begin() + 5 + length, plain->end())};
  return out;
}

TEST(OnionFormat, MatchesAnIndependentImplementation) {
  // Frozen from Python: cryptography's X25519 and HKDF-SHA256, XChaCha20-Poly1305 built from
  // HChaCha20 and cryptography's ChaCha20Poly1305.
  auto hop = PairingKey::from_secret_bytes(kOnionSecret);
  auto forward =
      detail::seal_layer_with(kEphemeralSecret, kNonce, hop.public_bytes(),
                              base::as_bytes(std::string_view("https://relay.example:8443")),
                              base::as_bytes(std::string_view("inner packet")));
  ASSERT_TRUE(forward.has_value());
  EXPECT_EQ(base::to_hex(forward->layer),
            "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"
            "404142434445464748494a4b4c4d4e4f5051525354555657"
            "1c88a3fd71461cc62eb99c7e1061e0e5054de6665fee7d426236f091185e8583c2c1faadf2dc710c7e5881"
            "5d403dfa3199d14a45660556945f3cd9");
  EXPECT_EQ(base::to_hex(forward->shared_secret.view()), base::to_hex(kShared));

  auto final_layer =
      detail::seal_layer_with(kEphemeralSecret, kNonce, hop.public_bytes(), {},
                              pad_payload(base::as_bytes(std::string_view("hello onion"))));
  ASSERT_TRUE(final_layer.has_value());
  ASSERT_EQ(final_layer->layer.size(), 333u);
  EXPECT_EQ(base::to_hex(base::ByteView(final_layer->layer).last(16)),
            "1b5e913df1c72ec7a5ce07341e454ef6");

  auto reply = detail::seal_reply_with(kShared, kNonce, base::as_bytes(std::string_view("[]")));
  ASSERT_TRUE(reply.has_value());
  ASSERT_EQ(reply->size(), 296u);
  EXPECT_EQ(base::to_hex(base::ByteView(*reply).first(24)), base::to_hex(kNonce));
  EXPECT_EQ(base::to_hex(base::ByteView(*reply).last(16)), "967045b3e0f17b74f79de7ac57c35355");
  std::vector<HopSecret> keys;
  keys.emplace_back(kShared);
  EXPECT_EQ(open_reply(keys, *reply), base::Bytes({'[', ']'}));
}

TEST(OnionPadding, BucketEdges) {
  struct Case {
    uint64_t length, padded;
  };
  const Case kCases[] = {{0, 256},        {252, 256},     {253, 1024},     {1020, 1024},
                         {1021, 4096},    {4092, 4096},   {4093, 16384},   {16380, 16384},
                         {16381, 65536},  {65532, 65536}, {65533, 131072}, {131068, 131072},
                         {131069, 196608}};
  for (const auto& c : kCases) {
    EXPECT_EQ(padded_size(c.length), c.padded) << c.length;
    base::Bytes payload(c.length, 0xab);
    auto padded = pad_payload(payload);
    ASSERT_EQ(padded.size(), c.padded) << c.length;
    EXPECT_EQ(base::load_be32(padded.data()), c.length);
    EXPECT_TRUE(
        std::all_of(padded.begin() + 4 + c.length, padded.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(unpad_payload(padded), payload) << c.length;
  }
  EXPECT_EQ(pad_payload({}), base::Bytes(256, 0));
}

TEST(OnionPadding, UnpadRefusesShortFramesAndIgnoresTheTail) {
  EXPECT_FALSE(unpad_payload(base::Bytes{0, 0, 0}).has_value());
  EXPECT_FALSE(unpad_payload(base::Bytes{0, 0, 0, 3, 'a', 'b'}).has_value());
  EXPECT_EQ(unpad_payload(base::Bytes{0, 0, 0, 2, 'a', 'b'}), base::Bytes({'a', 'b'}));
  EXPECT_EQ(unpad_payload(base::Bytes{0, 0, 0, 1, 'a', 7, 7}), base::Bytes({'a'}));
}

struct Route {
  std::vector<PairingKey> keys;
  std::vector<OnionHop> hops;
};

Route route_of(size_t count) {
  Route route;
  for (size_t i = 0; i < count; ++i) {
    route.keys.push_back(PairingKey::generate());
    route.hops.push_back(
        {"https://relay-" + std::to_string(i) + ".example:8443", route.keys.back().public_bytes()});
  }
  return route;
}

TEST(OnionWrap, ThreeHopsCarryTheNextAddressesAndTheSizes) {
  auto route = route_of(3);
  const std::string payload = "{\"kind\":\"poll\"}";
  auto wrapped = wrap_with_reply(route.hops, base::as_bytes(payload));
  ASSERT_TRUE(wrapped.has_value());
  EXPECT_EQ(wrapped->first_base, route.hops[0].base);
  ASSERT_EQ(wrapped->reply_keys.size(), 3u);
  size_t l1 = route.hops[1].base.size(), l2 = route.hops[2].base.size();
  EXPECT_EQ(wrapped->packet.size(), (256 + 77) + (77 + l2) + (77 + l1));

  base::Bytes packet = wrapped->packet;
  for (size_t i = 0; i < 3; ++i) {
    auto opened = open_layer(route.keys[i], packet);
    ASSERT_TRUE(opened.has_value()) << i;
    EXPECT_EQ(opened->kind, i < 2 ? kKindForward : kKindFinal);
    EXPECT_EQ(opened->next, i < 2 ? route.hops[i + 1].base : "");
    // Each hop's secret is the one the client kept for it.
    auto shared = route.keys[i].shared_secret_bytes(base::ByteView(packet).first<32>());
    EXPECT_TRUE(*shared == wrapped->reply_keys[i]);
    packet = opened->inner;
  }
  EXPECT_EQ(unpad_payload(packet), base::Bytes(payload.begin(), payload.end()));
}

TEST(OnionWrap, OneHopIsASingleFinalLayer) {
  auto route = route_of(1);
  auto wrapped = wrap(route.hops, base::as_bytes(std::string_view("x")));
  ASSERT_TRUE(wrapped.has_value());
  EXPECT_EQ(wrapped->packet.size(), 256u + 77u);
  auto opened = open_layer(route.keys[0], wrapped->packet);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->kind, kKindFinal);
  EXPECT_TRUE(opened->next.empty());
}

TEST(OnionWrap, RefusesRoutesOfNoneOrFourHopsAndLowOrderKeys) {
  EXPECT_FALSE(wrap_with_reply({}, {}).has_value());
  EXPECT_FALSE(wrap_with_reply(route_of(4).hops, {}).has_value());
  auto route = route_of(2);
  route.hops[1].onion_pubkey = {};  // the all-zero point gives an all-zero shared secret
  EXPECT_FALSE(wrap_with_reply(route.hops, {}).has_value());
}

TEST(OnionReply, OpensInRouteOrderOnly) {
  std::vector<HopSecret> keys;
  for (int i = 0; i < 3; ++i) keys.push_back(PairingKey::generate().secret().clone());
  const std::string answer = "[]";
  // The last hop seals first; each earlier hop seals what it received.
  base::Bytes reply(answer.begin(), answer.end());
  for (size_t i = 3; i-- > 0;) reply = MUST(seal_reply_layer(keys[i].view(), reply));
  EXPECT_EQ(reply.size(), 24u + 4096u + 16u);
  EXPECT_EQ(open_reply(keys, reply), base::Bytes(answer.begin(), answer.end()));

  std::vector<HopSecret> reversed;
  for (size_t i = 3; i-- > 0;) reversed.push_back(keys[i].clone());
  EXPECT_FALSE(open_reply(reversed, reply).has_value());
  EXPECT_FALSE(open_reply({}, reply).has_value());
  EXPECT_FALSE(open_reply(keys, base::ByteView(reply).first(23)).has_value());
  for (size_t at : {size_t(0), size_t(23), size_t(24), reply.size() / 2, reply.size() - 1}) {
    base::Bytes damaged = reply;
    damaged[at] ^= 0x01;
    EXPECT_FALSE(open_reply(keys, damaged).has_value()) << at;
  }
}

TEST(OnionReply, AcceptsNonZeroPaddingAndRefusesAnOverlongLength) {
  auto key = PairingKey::generate().secret().clone();
  std::vector<HopSecret> keys;
  keys.push_back(key.clone());
  auto seal_frame = [&](base::Bytes frame) {
    auto nonce = fixed<24>("000102030405060708090a0b0c0d0e0f1011121314151617");
    auto sealed = MUST(
        core_crypto::aead::encrypt(reply_key(key.view()), nonce, base::as_bytes(kReplyAad), frame));
    base::Bytes out;
    out.reserve(nonce.size() + sealed.size());
    base::append(out, nonce);
    base::append(out, sealed);
    return out;
  };
  EXPECT_EQ(open_reply(keys, seal_frame({0, 0, 0, 1, 'k', 9, 9, 9})), base::Bytes({'k'}));
  EXPECT_FALSE(open_reply(keys, seal_frame({0, 0, 0, 5, 'k'})).has_value());
  EXPECT_FALSE(open_reply(keys, seal_frame({0, 0, 0})).has_value());
}

}  // namespace
