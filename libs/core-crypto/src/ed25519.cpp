#include "ed25519.h"

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>

#include "sodium_ready.h"

namespace core_crypto::signatures::detail {
namespace {

struct BnFree {
  void operator()(BIGNUM* bn) const { BN_free(bn); }
};
struct BnCtxFree {
  void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Bn new_bn() {
  Bn bn(BN_new());
  if (!bn) base::fatal("out of memory");
  return bn;
}

void must(int ok) {
  if (ok != 1) base::fatal("Ed25519 point decoding: big-number arithmetic failed");
}

// The field constants of edwards25519; built once, read-only afterwards.
struct Curve {
  Bn p = new_bn();               // 2^255 - 19
  Bn d = new_bn();               // -121665 / 121666
  Bn exponent = new_bn();        // (p - 5) / 8
  Bn sqrt_minus_one = new_bn();  // 2^((p - 1) / 4)

  Curve() {
    std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
    if (!ctx) base::fatal("out of memory");
    must(BN_set_bit(p.get(), 255));
    must(BN_sub_word(p.get(), 19));

    Bn num = new_bn(), den = new_bn();
    must(BN_sub(num.get(), p.get(), BN_value_one()));  // p - 1 = -1
    must(BN_mul_word(num.get(), 121665));
    must(BN_set_word(den.get(), 121666));
    if (BN_mod_inverse(den.get(), den.get(), p.get(), ctx.get()) == nullptr) must(0);
    must(BN_mod_mul(d.get(), num.get(), den.get(), p.get(), ctx.get()));

    must(BN_copy(exponent.get(), p.get()) != nullptr);
    must(BN_sub_word(exponent.get(), 5));
    must(BN_rshift(exponent.get(), exponent.get(), 3));

    Bn quarter = new_bn(), two = new_bn();
    must(BN_copy(quarter.get(), p.get()) != nullptr);
    must(BN_sub_word(quarter.get(), 1));
    must(BN_rshift(quarter.get(), quarter.get(), 2));
    must(BN_set_word(two.get(), 2));
    must(BN_mod_exp(sqrt_minus_one.get(), two.get(), quarter.get(), p.get(), ctx.get()));
  }
};

const Curve& curve() {
  static const Curve c;
  return c;
}

}  // namespace

bool decodes_to_point(std::span<const uint8_t, kPublicKeySize> encoded) {
  const Curve& c = curve();
  std::unique_ptr<BN_CTX, BnCtxFree> owned_ctx(BN_CTX_new());
  if (!owned_ctx) base::fatal("out of memory");
  BN_CTX* ctx = owned_ctx.get();

  // Little-endian y with the sign of x in the top bit.
  std::array<uint8_t, kPublicKeySize> y_bytes;
  std::copy(encoded.begin(), encoded.end(), y_bytes.begin());
  const bool x_sign = (y_bytes[31] & 0x80) != 0;
  y_bytes[31] &= 0x7f;
  Bn y(BN_lebin2bn(y_bytes.data(), static_cast<int>(y_bytes.size()), nullptr));
  if (!y) base::fatal("out of memory");
  if (BN_cmp(y.get(), c.p.get()) >= 0) return false;

  // u = y^2 - 1, v = d y^2 + 1, candidate x = u v^3 (u v^7)^((p-5)/8).
  Bn y2 = new_bn(), u = new_bn(), v = new_bn(), v3 = new_bn(), t = new_bn(), x = new_bn();
  must(BN_mod_sqr(y2.get(), y.get(), c.p.get(), ctx));
  must(BN_mod_sub(u.get(), y2.get(), BN_value_one(), c.p.get(), ctx));
  must(BN_mod_mul(v.get(), c.d.get(), y2.get(), c.p.get(), ctx));
  must(BN_mod_add(v.get(), v.get(), BN_value_one(), c.p.get(), ctx));
  must(BN_mod_sqr(v3.get(), v.get(), c.p.get(), ctx));
  must(BN_mod_mul(v3.get(), v3.get(), v.get(), c.p.get(), ctx));
  must(BN_mod_sqr(t.get(), v3.get(), c.p.get(), ctx));
  must(BN_mod_mul(t.get(), t.get(), v.get(), c.p.get(), ctx));  // v^7
  must(BN_mod_mul(t.get(), t.get(), u.get(), c.p.get(), ctx));
  must(BN_mod_exp(t.get(), t.get(), c.exponent.get(), c.p.get(), ctx));
  must(BN_mod_mul(x.get(), u.get(), v3.get(), c.p.get(), ctx));
  must(BN_mod_mul(x.get(), x.get(), t.get(), c.p.get(), ctx));

  // v x^2 must be u (x is a root) or -u (x times sqrt(-1) is); otherwise no point has this y.
  Bn check = new_bn(), sum = new_bn();
  must(BN_mod_sqr(check.get(), x.get(), c.p.get(), ctx));
  must(BN_mod_mul(check.get(), check.get(), v.get(), c.p.get(), ctx));
  if (BN_cmp(check.get(), u.get()) != 0) {
    must(BN_mod_add(sum.get(), check.get(), u.get(), c.p.get(), ctx));
    if (!BN_is_zero(sum.get())) return false;
    must(BN_mod_mul(x.get(), x.get(), c.sqrt_minus_one.get(), c.p.get(), ctx));
  }
  return !(BN_is_zero(x.get()) && x_sign);
}

Signature sign_raw(const KeyPair& key_pair, base::ByteView message) {
  core_crypto::detail::ensure_sodium_ready();
  // libsodium's secret key is seed | public key; it expands the seed inside and wipes it.
  base::Secret<crypto_sign_SECRETKEYBYTES> secret_key;
  std::copy(key_pair.seed_.view().begin(), key_pair.seed_.view().end(), secret_key.data());
  std::copy(key_pair.public_key_.begin(), key_pair.public_key_.end(),
            secret_key.data() + kSecretKeySize);
  std::array<uint8_t, kSignatureSize> signature;
  if (crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(),
                           secret_key.data()) != 0) {
    base::fatal("Ed25519 signing failed");
  }
  return Signature::from_bytes(signature);
}

base::Result<void, SignatureError> verify_raw(const PublicKey& key, base::ByteView message,
                                              const Signature& signature) {
  // libsodium checks the same equation as RFC 8032 but refuses more (small-order keys and R,
  // non-canonical keys), and it takes half the time: what it accepts RFC 8032 accepts, and only
  // what it refuses is asked of OpenSSL, which follows RFC 8032 (S < L, R compared as encoded)
  // without refusing small-order keys. Senders verify a receipt of every relay for every copy.
  core_crypto::detail::ensure_sodium_ready();
  static const uint8_t kEmpty = 0;
  const uint8_t* data = message.empty() ? &kEmpty : message.data();
  if (crypto_sign_verify_detached(signature.to_bytes().data(), data, message.size(),
                                  key.to_bytes().data()) == 0)
    return base::ok();
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, key.to_bytes().data(), key.to_bytes().size()));
  if (!pkey) return base::fail(SignatureError::InvalidPublicKey);
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(EVP_MD_CTX_new());
  if (!md) base::fatal("out of memory");
  if (EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
    return base::fail(SignatureError::InvalidSignature);
  }
  if (EVP_DigestVerify(md.get(), signature.to_bytes().data(), signature.to_bytes().size(), data,
                       message.size()) != 1) {
    return base::fail(SignatureError::InvalidSignature);
  }
  return base::ok();
}

}  // namespace core_crypto::signatures::detail
