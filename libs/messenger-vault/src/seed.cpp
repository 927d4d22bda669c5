/*
 * Builds identity seeds from random bytes or from a mnemonic phrase, and maps account kind text to
 * compartments. Both ways of making a seed end in the same fixed-size secret; the phrase and the
 * root key material are computed from it on demand. The account kind functions share one
 * normalization, so they compare trimmed, lower-case text.
 */
#include "messenger_vault/seed.h"

#include <string>

#include "base/utf8.h"
#include "bip39/mnemonic.h"
#include "core_crypto/random.h"

namespace messenger_vault::seed {

std::string_view display(SeedError error) {
  switch (error) {
    case SeedError::InvalidPhrase:
      return "invalid mnemonic phrase";
    case SeedError::WrongLength:
      return "messenger identity seed must be 24 words (256-bit entropy)";
  }
  return "unknown seed error";
}

IdentitySeed IdentitySeed::generate() {
  base::Secret<kSeedSize> bytes;
  core_crypto::random::generate_random_bytes(bytes.span());
  return IdentitySeed(std::move(bytes));
}

base::Result<IdentitySeed, SeedError> IdentitySeed::from_mnemonic(std::string_view phrase) {
  auto entropy = bip39::mnemonic_to_entropy(phrase);
  if (!entropy) return base::fail(SeedError::InvalidPhrase);
  // A phrase can be valid BIP-39 and still fail here: 12 words carry 16 bytes of entropy, not 32.
  // That is why the size has its own error.
  if (entropy->size() != kSeedSize) return base::fail(SeedError::WrongLength);
  return IdentitySeed(base::Secret<kSeedSize>::from(entropy->view()));
}

base::SecretBytes IdentitySeed::to_mnemonic() const {
  return MUST(bip39::entropy_to_mnemonic(bytes_.view()));
}

base::Secret<kRootIkmSize> IdentitySeed::main_root_ikm() const {
  base::SecretBytes phrase = to_mnemonic();
  // The derivation takes the phrase's text, not the raw seed bytes, so a change in what
  // to_mnemonic returns would change the key material for an existing seed.
  return MUST(bip39::mnemonic_to_seed(base::as_text(phrase.view()), ""));
}

std::string_view name(Compartment compartment) {
  switch (compartment) {
    case Compartment::Open:
      return "open";
    case Compartment::Private:
      return "private";
    case Compartment::Ghost:
      return "ghost";
  }
  return "open";
}

std::string normalized_account_kind(std::string_view account_kind) {
  return base::ascii_lower(base::trim(account_kind));
}

Compartment from_account_kind(std::string_view account_kind) {
  std::string kind = normalized_account_kind(account_kind);
  if (kind == "private" || kind == "v2") return Compartment::Private;
  if (kind == "ghost" || kind == "v3" || kind == "max" || kind == "private-max")
    return Compartment::Ghost;
  return Compartment::Open;
}

std::string_view canonical_account_kind(std::string_view account_kind) {
  std::string kind = normalized_account_kind(account_kind);
  // Ghost aliases are settled first: " V3 " becomes "v3", maps to Ghost and comes out as "max".
  if (from_account_kind(kind) == Compartment::Ghost) return "max";
  if (kind == "open" || kind == "v1" || kind == "demo") return "open";
  return "private";
}

}  // namespace messenger_vault::seed
