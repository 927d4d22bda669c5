/*
 * Builds the padded block that RSA signs: the message is hashed, hashed again with the salt, and
 * that second hash seeds a mask over the padding and salt. The output is laid out as masked DB,
 * 48-byte hash, then the byte 0xbc.
 */
#include "pss.h"

#include <openssl/evp.h>

#include "openssl.h"

namespace blind_rsa::detail {
namespace {

// Hashes the parts as one joined string; out must have room for 48 bytes.
bool sha384(std::initializer_list<base::ByteView> parts, uint8_t* out) {
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha384(), nullptr) != 1) return false;
  for (auto part : parts) {
    if (EVP_DigestUpdate(ctx.get(), part.data(), part.size()) != 1) return false;
  }
  return EVP_DigestFinal_ex(ctx.get(), out, nullptr) == 1;
}

// MGF1 with SHA-384: XORs the mask generated from `seed` into `out`.
bool mgf1_xor(base::ByteView seed, std::span<uint8_t> out) {
  uint8_t block[kHashSize];
  // Each block hashes the seed with a 4-byte big-endian counter. A 207-byte DB takes five blocks,
  // the last giving only 15 bytes.
  for (size_t done = 0, counter = 0; done < out.size(); ++counter) {
    const uint8_t c[4] = {static_cast<uint8_t>(counter >> 24), static_cast<uint8_t>(counter >> 16),
                          static_cast<uint8_t>(counter >> 8), static_cast<uint8_t>(counter)};
    if (!sha384({seed, c}, block)) return false;
    for (size_t i = 0; i < kHashSize && done < out.size(); ++i, ++done) out[done] ^= block[i];
  }
  return true;
}

}  // namespace

base::Result<base::Bytes, Error> emsa_pss_encode(base::ByteView message, size_t em_bits,
                                                 base::ByteView salt) {
  const size_t em_len = (em_bits + 7) / 8;
  // The 2 stands for the 0x01 separator and the 0xbc trailer. Passing this test also keeps the
  // subtractions below from wrapping.
  if (em_len < kHashSize + salt.size() + 2) return base::fail(Error::EncodingError);

  uint8_t m_hash[kHashSize];
  if (!sha384({message}, m_hash)) return base::fail(Error::Internal);
  const uint8_t zeros[8] = {};
  base::Bytes em(em_len, 0);
  const size_t db_len = em_len - kHashSize - 1;
  uint8_t* h = em.data() + db_len;
  if (!sha384({zeros, m_hash, salt}, h)) return base::fail(Error::Internal);

  // DB = PS (zeros) || 0x01 || salt, masked in place.
  em[db_len - salt.size() - 1] = 0x01;
  std::copy(salt.begin(), salt.end(), em.begin() + static_cast<ptrdiff_t>(db_len - salt.size()));
  if (!mgf1_xor({h, kHashSize}, {em.data(), db_len})) return base::fail(Error::Internal);
  // Keeps the encoding below 2^em_bits: for em_bits 2047, em_len is 256, the shift is 1 and the
  // mask 0x7f.
  em[0] &= static_cast<uint8_t>(0xff >> (8 * em_len - em_bits));
  em[em_len - 1] = 0xbc;
  return em;
}

}  // namespace blind_rsa::detail
