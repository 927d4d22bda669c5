/*
 * Carries a message through an RSA blind signature using OpenSSL big numbers and keys. The client
 * pads the prepared message, multiplies it by r^e mod n and keeps the inverse of r; the signer
 * applies the private exponent without seeing the message; the client multiplies the answer by
 * that inverse and verifies the result. The inverse from blind must go to finalize with the same
 * prepared message and key. No state is kept between the steps, and failures come back as Error
 * values.
 */
#include "blind_rsa/blind_rsa.h"

#include <openssl/rsa.h>

#include "openssl.h"
#include "pss.h"

namespace blind_rsa {
namespace {

using detail::Bignum;
using detail::BnCtx;
using detail::MdCtx;
using detail::PkeyCtx;
using detail::RsaKey;

// Each draw succeeds with probability above 1/2, so 64 failures mean a broken source.
constexpr int kMaxBlindDraws = 64;

// Empties OpenSSL's per-thread error queue, so that a later, unrelated call on this thread does
// not find a stale entry.
base::Failure<Error> internal_failure() {
  ERR_clear_error();
  return base::fail(Error::Internal);
}

// Reads big-endian bytes; the result is null if allocation fails, which callers have to test.
Bignum to_bignum(base::ByteView bytes) {
  return Bignum(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
}

// Pads with leading zeros to the full width of out, so a value whose top byte is zero still has
// the fixed length the other side expects. A value too large for out gives false.
bool write_padded(const BIGNUM* value, std::span<uint8_t> out) {
  return BN_bn2binpad(value, out.data(), static_cast<int>(out.size())) ==
         static_cast<int>(out.size());
}

// A uniform factor in [1, n) and its inverse modulo n.
base::Result<std::pair<Bignum, Bignum>, Error> draw_blind(const RsaKey& key, BN_CTX* ctx,
                                                          const RandomFill& random) {
  base::SecretBytes buffer(key.size);
  // Unused high bits in the top byte. A 2049-bit modulus takes 257 bytes, so excess is 2056 - 2049
  // = 7 and the mask is 0x01.
  const unsigned excess = static_cast<unsigned>(8 * key.size - key.bits);
  for (int attempt = 0; attempt < kMaxBlindDraws; ++attempt) {
    random(buffer.span());
    buffer.data()[0] &= static_cast<uint8_t>(0xff >> excess);
    Bignum r = to_bignum(buffer.view());
    if (!r) return internal_failure();
    // Drawing again, rather than reducing modulo n, keeps the factor uniform; a reduction would
    // favour small values.
    if (BN_is_zero(r.get()) || BN_cmp(r.get(), key.n.get()) >= 0) continue;
    // Must be set before the inversion, so that OpenSSL takes its constant-time path for the
    // secret factor.
    BN_set_flags(r.get(), BN_FLG_CONSTTIME);
    Bignum inverse(BN_mod_inverse(nullptr, r.get(), key.n.get(), ctx));
    if (!inverse) {
      ERR_clear_error();
      return base::fail(Error::InvalidBlind);
    }
    return std::pair{std::move(r), std::move(inverse)};
  }
  return base::fail(Error::InvalidBlind);
}

}  // namespace

Prepared prepare(base::ByteView msg, const RandomFill& random) {
  Prepared out;
  random(out.randomizer);
  out.message = prepared_message(out.randomizer, msg);
  return out;
}

base::Bytes prepared_message(const Randomizer& randomizer, base::ByteView msg) {
  base::Bytes out(randomizer.begin(), randomizer.end());
  base::append(out, msg);
  return out;
}

base::Result<BlindingResult, Error> blind(const PublicKey& public_key, base::ByteView prepared,
                                          const RandomFill& random) {
  const RsaKey& key = public_key.raw();
  std::array<uint8_t, kSaltSize> salt;
  // The salt has to be drawn before the blinding factor: a fixed random source gives different
  // results if the order changes.
  random(salt);
  // One bit fewer than the modulus keeps the encoded number below n.
  auto encoded = TRY(detail::emsa_pss_encode(prepared, key.bits - 1, salt));

  BnCtx ctx(BN_CTX_new());
  Bignum m = to_bignum(encoded);
  Bignum gcd(BN_new());
  if (!ctx || !m || !gcd || BN_gcd(gcd.get(), m.get(), key.n.get(), ctx.get()) != 1) {
    return internal_failure();
  }
  // r is invertible, so a factor that m shares with n would still show in the blinded value.
  if (!BN_is_one(gcd.get())) return base::fail(Error::InvalidInput);

  auto [r, inverse] = TRY(draw_blind(key, ctx.get(), random));
  Bignum x(BN_new());
  Bignum z(BN_new());
  // Computes z = m * r^e mod n. Toy numbers: n = 33, e = 3, d = 7, m = 2, r = 5 give x = 26 and z
  // = 19. The signer returns 19^7 mod 33 = 13, and 13 times the inverse 20 is 29 mod 33, which
  // equals 2^7 mod 33.
  if (!x || !z || BN_mod_exp(x.get(), r.get(), key.e.get(), key.n.get(), ctx.get()) != 1 ||
      BN_mod_mul(z.get(), m.get(), x.get(), key.n.get(), ctx.get()) != 1) {
    return internal_failure();
  }
  BlindingResult out{base::Bytes(key.size), base::SecretBytes(key.size)};
  if (!write_padded(z.get(), out.blinded_message) ||
      !write_padded(inverse.get(), out.inverse.span())) {
    return internal_failure();
  }
  return out;
}

base::Result<base::Bytes, Error> blind_sign(const SecretKey& secret_key,
                                            base::ByteView blinded_message) {
  const RsaKey& key = secret_key.raw();
  if (blinded_message.size() != key.size) return base::fail(Error::UnexpectedInputSize);
  Bignum m = to_bignum(blinded_message);
  if (!m) return internal_failure();
  // The right length does not ensure the right range: key.size bytes can still encode a number of
  // n or more.
  if (BN_cmp(m.get(), key.n.get()) >= 0) return base::fail(Error::InvalidInput);

  PkeyCtx pctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.pkey.get(), nullptr));
  base::Bytes signature(key.size);
  // Passed in as the buffer's capacity and overwritten with the length produced, which is compared
  // with key.size below.
  size_t signature_len = signature.size();
  if (!pctx || EVP_PKEY_sign_init(pctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(pctx.get(), RSA_NO_PADDING) != 1 ||
      EVP_PKEY_sign(pctx.get(), signature.data(), &signature_len, blinded_message.data(),
                    blinded_message.size()) != 1 ||
      signature_len != key.size) {
    ERR_clear_error();
    return base::fail(Error::SigningFailure);
  }

  // Guards against a faulty private operation handing out a signature that leaks the key.
  BnCtx ctx(BN_CTX_new());
  Bignum s = to_bignum(signature);
  Bignum check(BN_new());
  if (!ctx || !s || !check ||
      BN_mod_exp(check.get(), s.get(), key.e.get(), key.n.get(), ctx.get()) != 1) {
    return internal_failure();
  }
  if (BN_cmp(check.get(), m.get()) != 0) return base::fail(Error::SigningFailure);
  return signature;
}

base::Result<base::Bytes, Error> finalize(const PublicKey& public_key, base::ByteView prepared,
                                          base::ByteView blind_signature,
                                          const base::SecretBytes& inverse) {
  const RsaKey& key = public_key.raw();
  if (blind_signature.size() != key.size || inverse.size() != key.size) {
    return base::fail(Error::UnexpectedInputSize);
  }
  BnCtx ctx(BN_CTX_new());
  Bignum z = to_bignum(blind_signature);
  Bignum inv = to_bignum(inverse.view());
  Bignum s(BN_new());
  if (!ctx || !z || !inv || !s) return internal_failure();
  // The inverse would reveal the blinding factor, so it is marked secret like r.
  BN_set_flags(inv.get(), BN_FLG_CONSTTIME);
  if (BN_mod_mul(s.get(), z.get(), inv.get(), key.n.get(), ctx.get()) != 1) {
    return internal_failure();
  }
  base::Bytes signature(key.size);
  if (!write_padded(s.get(), signature)) return internal_failure();
  // A wrong answer from the signer, or an inverse from another blinding, surfaces here as
  // InvalidSignature, and the unblinded bytes are not returned.
  TRY(verify(public_key, prepared, signature));
  return signature;
}

base::Result<void, Error> verify(const PublicKey& public_key, base::ByteView prepared,
                                 base::ByteView signature) {
  const RsaKey& key = public_key.raw();
  if (signature.size() != key.size) return base::fail(Error::InvalidSignature);
  MdCtx md(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pctx = nullptr;  // owned by `md`
  // The init call fills pctx, so it must come first; the || chain stops before pctx is used if
  // init fails.
  if (!md || EVP_DigestVerifyInit(md.get(), &pctx, EVP_sha384(), nullptr, key.pkey.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) != 1 ||
      EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, EVP_sha384()) != 1 ||
      EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, static_cast<int>(kSaltSize)) != 1) {
    return internal_failure();
  }
  // Zero and negative results both count as a bad signature, so only an exact 1 is accepted.
  if (EVP_DigestVerify(md.get(), signature.data(), signature.size(), prepared.data(),
                       prepared.size()) != 1) {
    ERR_clear_error();
    return base::fail(Error::InvalidSignature);
  }
  return base::ok();
}

}  // namespace blind_rsa
