/*
 * Converts entropy to a mnemonic phrase and back, and stretches a phrase into a seed. The two
 * conversions mirror each other: entropy plus checksum bits is one bit string, most significant
 * bit first, cut into 11-bit word indices. mnemonic_to_seed stands apart and uses neither the word
 * list nor the checksum, so it also yields seeds for phrases that mnemonic_to_entropy refuses. Bad
 * input returns a Bip39Error; a failing OpenSSL call is fatal.
 */
#include "bip39/mnemonic.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <vector>

#include "bip39/wordlist.h"
#include "nfkd.h"

namespace bip39 {
namespace {

// 2^11 is 2048, the size of the word list, so every 11-bit value is a valid index.
constexpr size_t kBitsPerWord = 11;
constexpr size_t kMaxWords = 24;
constexpr int kSeedRounds = 2048;
// The passphrase is appended to this, so an empty one still gives an 8-byte salt.
constexpr std::string_view kSaltPrefix = "mnemonic";
// PBKDF2 takes int lengths.
constexpr size_t kMaxTextSize = 1u << 30;

// The first byte of SHA-256 of `data`: the checksum bits are its leading bits.
uint8_t checksum_byte(base::ByteView data) {
  std::array<uint8_t, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1)
    base::fatal("bip39: SHA-256 failed");
  uint8_t first = digest[0];
  base::wipe(digest.data(), digest.size());
  return first;
}

// Word indices of a phrase, wiped when dropped.
struct WordIndices {
  std::array<uint16_t, kMaxWords> at{};
  ~WordIndices() { base::wipe(at.data(), sizeof(at)); }
};

// Works on single bytes of UTF-8: bytes of multi-byte characters are 0x80 or above and never
// match.
bool is_space(uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Bit `i` of `bytes`, most significant bit first.
unsigned bit_at(base::ByteView bytes, size_t i) { return bytes[i / 8] >> (7 - i % 8) & 1u; }

}  // namespace

std::string_view display(Bip39Error error) {
  switch (error) {
    case Bip39Error::InvalidEntropyLength:
      return "entropy must be 16, 20, 24, 28 or 32 bytes";
    case Bip39Error::InvalidWordCount:
      return "a mnemonic has 12, 15, 18, 21 or 24 words";
    case Bip39Error::UnknownWord:
      return "a word of the mnemonic is not in the word list";
    case Bip39Error::InvalidChecksum:
      return "the mnemonic checksum does not match";
    case Bip39Error::InvalidUtf8:
      return "the text is not UTF-8";
    case Bip39Error::TooLong:
      return "the text is too long";
  }
  return "unknown BIP-39 error";
}

base::Result<base::SecretBytes, Bip39Error> entropy_to_mnemonic(base::ByteView entropy) {
  size_t size = entropy.size();
  if (size < 16 || size > 32 || size % 4 != 0) return base::fail(Bip39Error::InvalidEntropyLength);
  // The entropy followed by its checksum byte, of which the first size / 4 bits are used.
  base::SecretBytes bits(size + 1);
  std::copy(entropy.begin(), entropy.end(), bits.data());
  bits.data()[size] = checksum_byte(entropy);

  // The division is exact: 16 bytes give 128 + 4 = 132 bits and 12 words, 32 bytes give 256 + 8 =
  // 264 bits and 24 words.
  size_t words = (size * 8 + size / 4) / kBitsPerWord;
  WordIndices indices;
  // Starts with the separating spaces; the loop adds the word lengths, so the phrase buffer is
  // allocated once at its exact size.
  size_t length = words - 1;
  for (size_t w = 0; w < words; ++w) {
    unsigned index = 0;
    for (size_t b = 0; b < kBitsPerWord; ++b)
      index = index << 1 | bit_at(bits.view(), w * kBitsPerWord + b);
    indices.at[w] = static_cast<uint16_t>(index);
    length += english_words()[index].size();
  }
  base::SecretBytes phrase(length);
  uint8_t* out = phrase.data();
  for (size_t w = 0; w < words; ++w) {
    if (w) *out++ = ' ';
    std::string_view word = english_words()[indices.at[w]];
    out = std::copy(word.begin(), word.end(), out);
  }
  return phrase;
}

base::Result<base::SecretBytes, Bip39Error> mnemonic_to_entropy(std::string_view phrase) {
  auto normal = nfkd(phrase);
  if (!normal) return base::fail(Bip39Error::InvalidUtf8);
  // A view into normal, which has to outlive it.
  base::ByteView text = normal->view();

  WordIndices indices;
  size_t words = 0;
  const auto& list = english_words();
  for (size_t i = 0; i < text.size();) {
    if (is_space(text[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < text.size() && !is_space(text[end])) ++end;
    // Checked before the store, which keeps a 25th word from being written past the end of
    // indices.at.
    if (words == kMaxWords) return base::fail(Bip39Error::InvalidWordCount);
    std::string_view word = base::as_text(text.subspan(i, end - i));
    // The binary search depends on the list's byte-wise order. It returns the first entry not less
    // than the word, hence the equality test after it.
    auto found = std::lower_bound(list.begin(), list.end(), word);
    if (found == list.end() || *found != word) return base::fail(Bip39Error::UnknownWord);
    indices.at[words++] = static_cast<uint16_t>(found - list.begin());
    i = end;
  }
  // The loop has already capped the count at 24.
  if (words < 12 || words % 3 != 0) return base::fail(Bip39Error::InvalidWordCount);

  // 33 bits of phrase per 32 bits of entropy; the rest is the checksum.
  size_t total_bits = words * kBitsPerWord;
  size_t checksum_bits = total_bits / 33;
  size_t size = (total_bits - checksum_bits) / 8;
  // Rounded up: the 132 bits of 12 words take 17 bytes, the last holding the 4 checksum bits in
  // its upper half.
  base::SecretBytes bits((total_bits + 7) / 8);
  for (size_t w = 0; w < words; ++w) {
    for (size_t b = 0; b < kBitsPerWord; ++b) {
      size_t i = w * kBitsPerWord + b;
      if (indices.at[w] >> (kBitsPerWord - 1 - b) & 1u)
        bits.data()[i / 8] |= uint8_t(0x80 >> (i % 8));
    }
  }

  base::SecretBytes entropy(bits.view().first(size));
  // Both sides keep only the leading checksum bits. With 12 words the shift is 4, which drops the
  // lower half of each byte.
  unsigned expected = checksum_byte(entropy.view()) >> (8 - checksum_bits);
  unsigned given = bits.view()[size] >> (8 - checksum_bits);
  if (expected != given) return base::fail(Bip39Error::InvalidChecksum);
  return entropy;
}

base::Result<base::Secret<kSeedSize>, Bip39Error> mnemonic_to_seed(std::string_view phrase,
                                                                   std::string_view passphrase) {
  // Normalising makes differently composed forms of the same text give the same seed.
  auto normal_phrase = nfkd(phrase);
  auto normal_passphrase = nfkd(passphrase);
  if (!normal_phrase || !normal_passphrase) return base::fail(Bip39Error::InvalidUtf8);
  // Must precede the int casts below; the salt, 8 bytes longer than the passphrase, still fits.
  if (normal_phrase->size() > kMaxTextSize || normal_passphrase->size() > kMaxTextSize)
    return base::fail(Bip39Error::TooLong);
  base::SecretBytes salt(kSaltPrefix.size() + normal_passphrase->size());
  std::copy(kSaltPrefix.begin(), kSaltPrefix.end(), salt.data());
  std::copy(normal_passphrase->view().begin(), normal_passphrase->view().end(),
            salt.data() + kSaltPrefix.size());

  base::Secret<kSeedSize> seed;
  // The phrase takes the password role, while the passphrase enters only through the salt.
  if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(normal_phrase->data()),
                        static_cast<int>(normal_phrase->size()), salt.data(),
                        static_cast<int>(salt.size()), kSeedRounds, EVP_sha512(), kSeedSize,
                        seed.data()) != 1) {
    base::fatal("bip39: PBKDF2-HMAC-SHA512 failed");
  }
  return seed;
}

}  // namespace bip39
