#include "hkdf.h"

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <array>
#include <memory>

#include "base/result.h"

namespace core_crypto::detail {
namespace {

struct KdfCtxFree {
  void operator()(EVP_KDF_CTX* ctx) const { EVP_KDF_CTX_free(ctx); }
};

// Fetched once and shared; an EVP_KDF is immutable after fetching.
EVP_KDF* hkdf_algorithm() {
  static EVP_KDF* const kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  return kdf;
}

// OSSL_PARAM wants non-const pointers even for inputs it only reads, and a real pointer for an
// empty input (an empty view may carry a null one).
void* input(base::ByteView bytes) {
  static uint8_t empty = 0;
  return bytes.empty() ? &empty : const_cast<uint8_t*>(bytes.data());
}

}  // namespace

void hkdf_sha256(base::ByteView ikm, std::optional<base::ByteView> salt, base::ByteView info,
                 std::span<uint8_t, 32> out, const char* failure_message) {
  static constexpr std::array<uint8_t, 32> kZeroSalt{};
  base::ByteView salt_bytes = salt ? *salt : base::ByteView(kZeroSalt);

  EVP_KDF* kdf = hkdf_algorithm();
  if (kdf == nullptr) base::fatal(failure_message);
  std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(kdf));
  if (!ctx) base::fatal(failure_message);

  // The PRK and the expansion state live inside the context, which OpenSSL cleanses on free.
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, input(ikm), ikm.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, input(salt_bytes), salt_bytes.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, input(info), info.size()),
      OSSL_PARAM_construct_end(),
  };
  if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) {
    base::fatal(failure_message);
  }
}

}  // namespace core_crypto::detail
