/*
 * Mints short invite codes and turns a typed code back into the storage id and key it stands for.
 * Both sides run the same derivation on the bare symbols, so the code alone leads to the sealed
 * blob and opens it. Typed text must go through normalize_code first, because a dash or a
 * lower-case letter would derive something else.
 */
#include "messenger_app/invites/invite_code.h"

#include "base/encoding.h"
#include "base/result.h"
#include "core_crypto/backup_kdf.h"
#include "core_crypto/kdf.h"
#include "core_crypto/nonce_prefixed.h"
#include "core_crypto/random.h"

namespace messenger_app::invite_code {

namespace {

// Salt, costs and the two labels below are part of the code format: changing any of them makes
// codes already issued lead to another storage id and key.
constexpr std::string_view kArgonSalt = "fable:orchid:k4w";
constexpr uint32_t kArgonMemoryKib = 65536;
constexpr uint32_t kArgonPasses = 3;
constexpr uint32_t kArgonLanes = 4;
constexpr std::string_view kStorageInfo = "TAVRIN_V1_INVITE_STORAGE";
constexpr std::string_view kSealingInfo = "TAVRIN_V1_INVITE_ENCKEY";
// The largest multiple of the alphabet's size that fits a byte.
constexpr unsigned kSampleBound = 256 / kAlphabet.size() * kAlphabet.size();
static_assert(kSampleBound == 240);

uint8_t system_random_byte() {
  uint8_t byte = 0;
  core_crypto::random::generate_random_bytes(std::span(&byte, 1));
  return byte;
}

}  // namespace

std::string draw_code(const ByteSource& next_byte) {
  std::string symbols;
  while (symbols.size() < kCodeSymbols) {
    uint8_t byte = next_byte();
    // Bytes 240 to 255 are drawn again; reduced by the modulo they would land on the first 16
    // symbols and make those likelier than the rest.
    if (byte >= kSampleBound) continue;
    symbols += kAlphabet[byte % kAlphabet.size()];
  }
  return symbols;
}

// Splits after the fourth symbol, 12345678 giving 1234-5678. Fewer than four symbols would make
// substr throw.
std::string display_code(std::string_view symbols) {
  return std::string(symbols.substr(0, 4)) + "-" + std::string(symbols.substr(4));
}

MintedInvite mint_invite(base::ByteView payload) {
  std::string symbols = draw_code(system_random_byte);
  InviteMaterial material = derive_invite_material(symbols);
  base::Bytes blob = core_crypto::aead::seal_nonce_prefixed(
      core_crypto::aead::AeadKey(material.sealing_key.view()), kInviteAad, payload,
      "invite seal failed");
  return {display_code(symbols), std::move(material.storage_id), std::move(blob)};
}

std::optional<std::string> normalize_code(std::string_view typed) {
  std::string symbols;
  for (char c : typed) {
    if (c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '-' || c == '_') continue;
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    // Runs after the upper-casing, so "u" and "U" both become "V".
    if (c == 'U') c = 'V';
    // Every byte outside ASCII is part of a character outside the alphabet.
    if (kAlphabet.find(c) == std::string_view::npos) return std::nullopt;
    symbols += c;
  }
  if (symbols.size() != kCodeSymbols) return std::nullopt;
  return symbols;
}

InviteMaterial derive_invite_material(std::string_view symbols) {
  auto stretched = core_crypto::backup_kdf::derive_backup_key(
      base::as_bytes(symbols), base::as_bytes(kArgonSalt), kArgonMemoryKib, kArgonPasses,
      kArgonLanes);
  // The parameters are at the floor and a code is a short password, so only a failure to
  // allocate Argon2's memory can end up here.
  if (!stretched) base::fatal("invite code derivation failed");
  // The two labels give independent results from one stretched key, so the relay that sees the
  // storage id does not learn the sealing key from it.
  auto storage = core_crypto::kdf::derive_key_custom_info(stretched->view(), std::nullopt,
                                                          base::as_bytes(kStorageInfo));
  auto sealing = core_crypto::kdf::derive_key_custom_info(stretched->view(), std::nullopt,
                                                          base::as_bytes(kSealingInfo));
  return {base::to_hex(storage.view()), sealing.secret().clone()};
}

std::optional<base::Bytes> open_invite(base::ByteView blob,
                                       std::span<const uint8_t, 32> sealing_key) {
  return core_crypto::aead::open_nonce_prefixed(core_crypto::aead::AeadKey(sealing_key), kInviteAad,
                                                blob);
}

}  // namespace messenger_app::invite_code
