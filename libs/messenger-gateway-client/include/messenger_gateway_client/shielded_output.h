// One shielded output of a transaction as the gateway's "/output/{txid}/{index}" route gives it:
// the note commitment, the ephemeral key and the encrypted note, hex on the wire and checked
// for their lengths when read. Plain values; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "json/codec.h"

namespace messenger_gateway_client {

inline constexpr size_t kEncCiphertextSize = 580;

struct RawFullOutput {
  static constexpr std::string_view kJsonName = "RawFullOutput";
  std::string cmu;
  std::string ephemeral_key;
  std::string enc_ciphertext;

  template <class V>
  void fields(V& v) {
    v("cmu", cmu);
    v("ephemeral_key", ephemeral_key);
    v("enc_ciphertext", enc_ciphertext);
  }
};

struct ShieldedOutput {
  std::array<uint8_t, 32> cmu{};
  std::array<uint8_t, 32> ephemeral_key{};
  std::array<uint8_t, kEncCiphertextSize> enc_ciphertext{};
  bool operator==(const ShieldedOutput&) const = default;
};

// Nothing unless the three texts are hex of 32, 32 and 580 bytes.
std::optional<ShieldedOutput> shielded_output_from_raw(const RawFullOutput& raw);

}  // namespace messenger_gateway_client
