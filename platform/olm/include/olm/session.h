// An Olm session: the double ratchet with one peer device, its id, encryption and decryption of
// messages, and its JSON pickle. Sessions are made by olm::Account. A session is a value used
// by one caller at a time; it has no locks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/bytes.h"
#include "base/result.h"
#include "base/secret.h"
#include "olm/errors.h"
#include "olm/message.h"
#include "olm/random.h"
#include "olm/session_keys.h"

namespace olm {

// Version 1 truncates message authentication codes to 8 bytes, version 2 keeps all 32.
enum class SessionConfig : uint8_t { Version1 = 1, Version2 = 2 };

size_t mac_size(SessionConfig config);

// Limits of the receiving side: how far ahead of its chain a message may be, how many keys of
// skipped messages are kept (the oldest go first), and how many receiving chains are kept.
inline constexpr uint32_t kMaxMessageGap = 2000;
inline constexpr size_t kMaxSkippedMessageKeys = 40;
inline constexpr size_t kMaxReceivingChains = 5;

namespace detail {
struct SessionState;
}

class Session {
 public:
  Session(Session&&) noexcept;
  Session& operator=(Session&&) noexcept;
  ~Session();

  const SessionKeys& keys() const;
  std::string session_id() const { return keys().session_id(); }
  SessionConfig config() const;
  // Until then every message this side sends is a pre-key message.
  bool has_received_message() const;
  // Whether the pre-key message carries exactly this session's keys.
  bool matches(const PreKeyMessage& message) const { return message.keys() == keys(); }

  // Randomness is drawn only when the message starts a new ratchet step. Fails with
  // NonContributoryKey when the peer's ratchet key is weak, or ChainExhausted at the chain's
  // last index; on failure the session is unchanged.
  base::Result<OlmMessage, Error> encrypt(base::ByteView plaintext,
                                          const RandomSource& random = system_random());
  // A pre-key message must belong to this session (SessionMismatch otherwise). On failure the
  // session is unchanged; a message key is used once, so a replay is MessageKeyMissing.
  base::Result<base::SecretBytes, Error> decrypt(const OlmMessage& message);

  // An independent session in the same state: what one of the two decrypts or encrypts leaves
  // the other as it was. Far cheaper than a pickle round trip.
  Session clone() const;

  // Compact JSON with the keys "session_keys", "sending_ratchet", "receiving_chains", "config".
  base::SecretBytes pickle() const;
  static base::Result<Session, Error> from_pickle(base::ByteView pickle);

 private:
  friend class Account;
  explicit Session(std::unique_ptr<detail::SessionState> state);

  std::unique_ptr<detail::SessionState> state_;
};

}  // namespace olm
