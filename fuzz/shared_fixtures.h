// The fixed keys and sessions that fuzz targets share with the seed writer (write_seeds.cpp), so
// that seeds sealed or signed there open and verify in the targets: the envelope secret, the
// linking ceremony's keys, and two Olm accounts with the session between them, made from a
// fixed stream of bytes (Alice opened it with a pre-key message, Bob answered, and Alice read
// the answer). Built once per process; callers clone a session before it decrypts anything.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "base/bytes.h"
#include "base/encoding.h"
#include "olm/account.h"
#include "olm/session.h"

namespace fuzz_fixture {

// Every byte of the envelope secret that the seeds' blobs are wrapped to.
inline constexpr uint8_t kEnvelopeSecretByte = 0x11;

// The new device's pairing secret in the linking seeds, and the secret it shares with the donor
// key of RFC 7748 section 6.1 (Alice and Bob).
inline constexpr std::string_view kLinkingSecret =
    "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
inline constexpr std::string_view kLinkingShared =
    "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";

inline std::array<uint8_t, 32> key_of_hex(std::string_view hex) {
  auto bytes = base::from_hex_fixed<32>(hex);
  if (!bytes) std::abort();
  return *bytes;
}

// A counter that never repeats its bytes within a run of the fixture.
inline olm::RandomSource counting_bytes() {
  return [next = uint32_t(1)](std::span<uint8_t> out) mutable {
    for (uint8_t& byte : out) byte = uint8_t((next++ * 2654435761u) >> 24);
  };
}

struct OlmPair {
  olm::Account alice;
  olm::Account bob;
  olm::Session alice_session;  // has read Bob's answer
  olm::Session bob_session;    // opened by Alice's first message
  olm::OlmMessage first;       // Alice's pre-key message
};

inline OlmPair& olm_pair() {
  static OlmPair pair = [] {
    auto must = [](auto result) {
      if (!result) std::abort();
      return std::move(result).value();
    };
    olm::RandomSource random = counting_bytes();
    olm::Account bob = olm::Account::create(random);
    bob.generate_one_time_keys(1, random);
    olm::Account alice = olm::Account::create(random);
    olm::Session alice_session = must(alice.create_outbound_session(
        bob.curve25519_key(), bob.unpublished_one_time_keys().front().key,
        olm::SessionConfig::Version2, random));
    olm::OlmMessage first =
        must(alice_session.encrypt(base::as_bytes(std::string_view("first")), random));
    olm::InboundSession inbound =
        must(bob.create_inbound_session(*first.pre_key(), olm::SessionConfig::Version2));
    olm::OlmMessage answer =
        must(inbound.session.encrypt(base::as_bytes(std::string_view("answer")), random));
    (void)must(alice_session.decrypt(answer));
    return OlmPair{std::move(alice), std::move(bob), std::move(alice_session),
                   std::move(inbound.session), std::move(first)};
  }();
  return pair;
}

}  // namespace fuzz_fixture
