// BIP-39 mnemonics over the English word list: entropy to phrase, phrase back to entropy with
// its checksum, and the 64-byte seed of a phrase and passphrase (PBKDF2-HMAC-SHA512, 2048
// rounds, both texts in Unicode NFKD). Pure functions; any thread. Phrases, entropy and seeds
// are secrets and are returned in wiping buffers.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "base/secret.h"

namespace bip39 {

inline constexpr size_t kSeedSize = 64;

enum class Bip39Error : uint8_t {
  InvalidEntropyLength,  // entropy that is not 16, 20, 24, 28 or 32 bytes
  InvalidWordCount,      // a phrase that is not 12, 15, 18, 21 or 24 words
  UnknownWord,           // a word outside the list
  InvalidChecksum,       // the checksum bits do not match the entropy
  InvalidUtf8,           // a text that is not UTF-8
  TooLong,               // a phrase or passphrase of a gigabyte or more
};

std::string_view display(Bip39Error error);

// The phrase of `entropy`: words separated by single spaces.
base::Result<base::SecretBytes, Bip39Error> entropy_to_mnemonic(base::ByteView entropy);

// The entropy of a phrase. The text is normalised to NFKD first; words are separated by runs of
// white space, and white space at either end is ignored.
base::Result<base::SecretBytes, Bip39Error> mnemonic_to_entropy(std::string_view phrase);

// The seed of a phrase under a passphrase (empty for none). The phrase is not checked against
// the word list, as the standard prescribes; only text that is not UTF-8 is refused.
base::Result<base::Secret<kSeedSize>, Bip39Error> mnemonic_to_seed(std::string_view phrase,
                                                                   std::string_view passphrase);

}  // namespace bip39
