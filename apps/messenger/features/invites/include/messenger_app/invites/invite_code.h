// One-time invite codes "XXXX-XXXX": eight symbols of a 30-letter alphabet from which both the
// relay storage id of a sealed payload and its sealing key are derived (Argon2id, then HKDF),
// so that the relay sees neither the code nor the key. Drawing, normalising typed codes,
// derivation, sealing and opening. Stateless functions; any thread, but each derivation holds
// 64 MiB for three passes, so callers run it off interactive threads.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/secret.h"

namespace messenger_app::invite_code {

// The digits 2 to 9 and the upper-case letters without I, L, O and U.
inline constexpr std::string_view kAlphabet = "23456789ABCDEFGHJKMNPQRSTVWXYZ";
inline constexpr size_t kCodeSymbols = 8;
inline constexpr std::string_view kInviteAad = "tavrin-msg:v1:invite";

struct MintedInvite {
  std::string code;        // display form "XXXX-XXXX"
  std::string storage_id;  // 64 lower-case hex digits
  base::Bytes blob;        // 24-byte nonce, ciphertext and tag
};

struct InviteMaterial {
  std::string storage_id;
  base::Secret<32> sealing_key;
};

// One random byte per call.
using ByteSource = std::function<uint8_t()>;

// Eight symbols drawn from `next_byte`, discarding bytes of 240 and above so that each of the
// 30 symbols is equally likely.
std::string draw_code(const ByteSource& next_byte);

// "ABCD-EFGH" for the eight symbols "ABCDEFGH".
std::string display_code(std::string_view symbols);

// A fresh code from the system's random source with its material and `payload` sealed under it.
MintedInvite mint_invite(base::ByteView payload);

// The eight symbols of a typed code: blanks, "-" and "_" dropped, letters upper-cased, "U" read
// as "V"; any other character outside the alphabet, or a count other than eight, refuses it.
std::optional<std::string> normalize_code(std::string_view typed);

// The storage id and sealing key of a code's eight symbols; the same code always gives the same.
InviteMaterial derive_invite_material(std::string_view symbols);

// The payload, or nothing for a blob that is too short or does not open under the key.
std::optional<base::Bytes> open_invite(base::ByteView blob,
                                       std::span<const uint8_t, 32> sealing_key);

}  // namespace messenger_app::invite_code
