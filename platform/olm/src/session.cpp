/*
 * Forwards the public session calls to the owned SessionState and, before decrypting a pre-key
 * message, checks that it belongs to this session.
 */
#include "olm/session.h"

#include "ratchet.h"

namespace olm {

size_t mac_size(SessionConfig config) { return config == SessionConfig::Version1 ? 8 : 32; }

Session::Session(std::unique_ptr<detail::SessionState> state) : state_(std::move(state)) {}
// Defaulted here because the members need the complete SessionState, which olm/session.h lacks. A
// moved-from session holds no state, and its methods must not be called.
Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;
Session::~Session() = default;

const SessionKeys& Session::keys() const { return state_->keys; }

Session Session::clone() const { return Session(state_->clone()); }

SessionConfig Session::config() const { return state_->config; }

bool Session::has_received_message() const { return !state_->receiving.empty(); }

base::Result<OlmMessage, Error> Session::encrypt(base::ByteView plaintext,
                                                 const RandomSource& random) {
  return state_->encrypt(plaintext, random);
}

base::Result<base::SecretBytes, Error> Session::decrypt(const OlmMessage& message) {
  // The inner message goes the same way as a normal one once the keys match.
  if (const PreKeyMessage* pre_key = message.pre_key()) {
    if (!matches(*pre_key)) return base::fail(Error::SessionMismatch);
    return state_->decrypt(pre_key->message());
  }
  return state_->decrypt(*message.normal());
}

}  // namespace olm
