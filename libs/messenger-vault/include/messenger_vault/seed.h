// The identity seed of an account (32 bytes of entropy, shown to the user as a 24-word BIP-39
// phrase), the root key material grown from it, and the compartment a profile acts as. Pure
// functions and plain values; any thread. The seed, its phrase and its root material are
// secrets, wiped when dropped.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/secret.h"

namespace messenger_vault::seed {

inline constexpr size_t kSeedSize = 32;
inline constexpr size_t kRootIkmSize = 64;

enum class SeedError : uint8_t {
  InvalidPhrase,
  WrongLength,
};

// "invalid mnemonic phrase", "messenger identity seed must be 24 words (256-bit entropy)".
std::string_view display(SeedError error);

class IdentitySeed {
 public:
  explicit IdentitySeed(base::Secret<kSeedSize> bytes) : bytes_(std::move(bytes)) {}

  // 32 bytes from the system random source.
  static IdentitySeed generate();
  // The seed of a 24-word English phrase (read in NFKD, words separated by white space).
  static base::Result<IdentitySeed, SeedError> from_mnemonic(std::string_view phrase);

  // The 24-word English phrase, words separated by single spaces (UTF-8 text).
  base::SecretBytes to_mnemonic() const;
  // The BIP-39 seed of the phrase with an empty passphrase: the root input key material.
  base::Secret<kRootIkmSize> main_root_ikm() const;

  const base::Secret<kSeedSize>& bytes() const { return bytes_; }

 private:
  base::Secret<kSeedSize> bytes_;
};

// The order is the numbering.
enum class Compartment : uint8_t {
  Open,
  Private,
  Ghost,
};

// "open", "private", "ghost".
std::string_view name(Compartment compartment);

// An account kind with Unicode white space trimmed and ASCII letters lower-cased.
std::string normalized_account_kind(std::string_view account_kind);

// The compartment of a profile's account kind: white space trimmed, ASCII letters lower-cased;
// "private" and "v2" are Private, "ghost", "v3", "max" and "private-max" are Ghost, anything
// else is Open.
Compartment from_account_kind(std::string_view account_kind);

// The name a profile stores for a kind text, normalised as above: "max" for the Ghost kinds,
// "open" for "open", "v1" and "demo", "private" for every other text (blank and unknown ones
// included, so that a kind nobody chose never lands in the open layer).
std::string_view canonical_account_kind(std::string_view account_kind);

}  // namespace messenger_vault::seed
