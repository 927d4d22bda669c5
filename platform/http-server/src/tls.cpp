/*
 * Builds the OpenSSL server contexts that connections are served over, from a PEM chain and key or
 * from a DER certificate and key. Both factories start from the same base settings, load the
 * certificate, then the key, and check that the two match before a TlsContext is made, so a
 * half-loaded context is not returned. Failures come back as a TlsError. The ALPN list is encoded
 * once at construction and read again in each handshake that offers protocols.
 */
#include "http/server/tls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "tls_impl.h"

namespace http::server {

namespace {

namespace ssl = boost::asio::ssl;

TlsError library_error(std::string_view what) {
  // Takes the earliest queued error, the likely root cause, then empties this thread's queue so
  // that leftovers cannot be blamed for a later failure.
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  const char* reason = code ? ERR_reason_error_string(code) : nullptr;
  return {std::string(what) + (reason ? std::string(": ") + reason : std::string())};
}

// The first of the server's protocols that the client offers; without a match the handshake
// goes on without ALPN.
int select_alpn(SSL*, const unsigned char** out, unsigned char* out_length,
                const unsigned char* offered, unsigned int offered_length, void* arg) {
  const auto* impl = static_cast<const TlsContext::Impl*>(arg);
  unsigned char* chosen = nullptr;
  // The server's list goes first, so its order decides. Without a match OpenSSL still points
  // `chosen` at a fallback, which is why `*out` is set only after the result is checked.
  int result = SSL_select_next_proto(&chosen, out_length,
                                     reinterpret_cast<const unsigned char*>(impl->alpn_wire.data()),
                                     unsigned(impl->alpn_wire.size()), offered, offered_length);
  if (result != OPENSSL_NPN_NEGOTIATED) return SSL_TLSEXT_ERR_NOACK;
  *out = chosen;
  return SSL_TLSEXT_ERR_OK;
}

base::Result<std::unique_ptr<TlsContext::Impl>, TlsError> new_impl(
    const std::vector<std::string>& alpn) {
  auto impl = std::make_unique<TlsContext::Impl>();
  SSL_CTX* ctx = impl->context.native_handle();
  if (!SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION)) {
    return base::fail(library_error("TLS versions refused"));
  }
  SSL_CTX_set_options(
      ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  // No passphrase is ever asked for: an encrypted key fails to load rather than prompting.
  SSL_CTX_set_default_passwd_cb(ctx, [](char*, int, int, void*) { return 0; });
  for (const auto& protocol : alpn) {
    // ALPN's wire form gives each name a one-byte length, hence 1 to 255: "h2" becomes the byte 2
    // followed by 'h' and '2'.
    if (protocol.empty() || protocol.size() > 255) return base::fail(TlsError{"bad ALPN name"});
    impl->alpn_wire.push_back(char(protocol.size()));
    impl->alpn_wire += protocol;
  }
  // The callback keeps the raw Impl address; it stays valid when the unique_ptr is moved into the
  // TlsContext, since the Impl itself does not move.
  if (!alpn.empty()) SSL_CTX_set_alpn_select_cb(ctx, select_alpn, impl.get());
  return impl;
}

base::Result<void, TlsError> check_key(SSL_CTX* ctx) {
  if (SSL_CTX_check_private_key(ctx) != 1) {
    return base::fail(library_error("the private key does not belong to the certificate"));
  }
  return {};
}

}  // namespace

TlsContext::TlsContext(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TlsContext::~TlsContext() = default;

base::Result<std::shared_ptr<TlsContext>, TlsError> TlsContext::from_pem(
    std::string_view chain_pem, std::string_view key_pem, std::vector<std::string> alpn) {
  auto impl = TRY(new_impl(alpn));
  boost::system::error_code ec;
  impl->context.use_certificate_chain(boost::asio::buffer(chain_pem.data(), chain_pem.size()), ec);
  if (ec) return base::fail(TlsError{"certificate: " + ec.message()});
  impl->context.use_private_key(boost::asio::buffer(key_pem.data(), key_pem.size()),
                                ssl::context::pem, ec);
  if (ec) return base::fail(TlsError{"private key: " + ec.message()});
  TRY(check_key(impl->context.native_handle()));
  return std::shared_ptr<TlsContext>(new TlsContext(std::move(impl)));
}

base::Result<std::shared_ptr<TlsContext>, TlsError> TlsContext::from_der(
    base::ByteView certificate_der, base::ByteView key_pkcs8, std::vector<std::string> alpn) {
  auto impl = TRY(new_impl(alpn));
  SSL_CTX* ctx = impl->context.native_handle();
  if (SSL_CTX_use_certificate_ASN1(ctx, int(certificate_der.size()), certificate_der.data()) != 1) {
    return base::fail(library_error("certificate"));
  }
  // Parsing advances the pointer it is given, so it works on a copy.
  const unsigned char* cursor = key_pkcs8.data();
  EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &cursor, long(key_pkcs8.size()));
  if (!key) return base::fail(library_error("private key"));
  int used = SSL_CTX_use_PrivateKey(ctx, key);
  // The context holds its own reference once the key is accepted, so this one is dropped on
  // success and failure alike.
  EVP_PKEY_free(key);
  if (used != 1) return base::fail(library_error("private key"));
  TRY(check_key(ctx));
  return std::shared_ptr<TlsContext>(new TlsContext(std::move(impl)));
}

}  // namespace http::server
