// What to do after a node refused a record transaction: when the refusal's words say that the
// transaction version (TRUC, version 3) was not accepted, build the same transaction again at
// version 2 and send it once more, with a note for the user; and the sender that runs that
// loop. The decision is a pure function; the sender blocks on the caller's callbacks. Any
// thread.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"

namespace messenger_onchain_pay::truc {

inline constexpr uint32_t kTrucVersion = 3;
inline constexpr uint32_t kPlainVersion = 2;

// The trimmed, lower-cased words are exactly "version", contain a decisive word
// ("bad-txns-version", "tx-version", "truc-violation", "truc violation"), or contain both a
// version word ("version", "верси") and a refusal word ("unsupported", "not supported",
// "non-standard", "nonstandard", "не поддерж").
bool version_unsupported(std::string_view words);

struct Fallback {
  uint32_t version = kPlainVersion;
  std::string note;  // "версия 3 не принята (<words>) — повтор версией 2"
  bool operator==(const Fallback&) const = default;
};

// The version to try next after `refused_version` was refused with `words`; nothing when the
// refusal stands (it was not a version-3 attempt, or not about the version).
std::optional<Fallback> after_refusal(uint32_t refused_version, std::string_view words);
// A version-3 flag is not a version: true would read as version 1 and never fall back.
template <class Flag>
  requires std::same_as<Flag, bool>
std::optional<Fallback> after_refusal(Flag, std::string_view) = delete;

namespace async_send_error {
// The builder's own message.
struct Build {
  std::string text;
  bool operator==(const Build&) const = default;
};
// The node's words.
struct Refused {
  std::string words;
  bool operator==(const Refused&) const = default;
};
// The transaction did not reach a node (no answer, a gateway fault): the caller's text.
struct Unsent {
  std::string text;
  bool operator==(const Unsent&) const = default;
};
}  // namespace async_send_error

using AsyncSendError =
    std::variant<async_send_error::Build, async_send_error::Refused, async_send_error::Unsent>;

// "{text}", "отправка отвергнута: {words}", "{text}".
std::string display(const AsyncSendError& error);

struct RecordSent {
  std::string answer;               // the accepted send's answer (a txid, as the gateway wrote it)
  std::vector<std::string> notes;   // one per fallback that led to it
  bool operator==(const RecordSent&) const = default;
};

// One send: accepted with the answer, refused by a node with its words, or not delivered.
namespace send_attempt {
struct Accepted {
  std::string answer;
};
struct Refused {
  std::string words;
};
struct Unsent {
  std::string text;
};
}  // namespace send_attempt
using SendAttempt =
    std::variant<send_attempt::Accepted, send_attempt::Refused, send_attempt::Unsent>;

// Builds at `first_version` and sends; a refusal that after_refusal answers is built again at
// version 2 and sent once more, so at most two attempts are made. `build(version)` gives
// base::Result<T, std::string>: the transaction (whatever the caller needs to journal and send
// it) or the builder's display text; `send(const T&)` gives a SendAttempt. Blocks on both.
template <class Build, class Send>
base::Result<RecordSent, AsyncSendError> send_record_with_fallback_async(uint32_t first_version,
                                                                         Build&& build,
                                                                         Send&& send) {
  RecordSent sent;
  uint32_t version = first_version;
  for (;;) {
    auto built = build(version);
    if (!built)
      return base::fail(AsyncSendError(async_send_error::Build{std::move(built).error()}));
    SendAttempt attempt = send(*built);
    if (auto* accepted = std::get_if<send_attempt::Accepted>(&attempt)) {
      sent.answer = std::move(accepted->answer);
      return sent;
    }
    if (auto* unsent = std::get_if<send_attempt::Unsent>(&attempt))
      return base::fail(AsyncSendError(async_send_error::Unsent{std::move(unsent->text)}));
    auto& refused = std::get<send_attempt::Refused>(attempt);
    // A version-2 attempt is never retried: after_refusal answers only version 3.
    auto fallback = after_refusal(version, refused.words);
    if (!fallback)
      return base::fail(AsyncSendError(async_send_error::Refused{std::move(refused.words)}));
    sent.notes.push_back(std::move(fallback->note));
    version = fallback->version;
  }
}
template <class Flag, class Build, class Send>
  requires std::same_as<Flag, bool>
base::Result<RecordSent, AsyncSendError> send_record_with_fallback_async(Flag, Build&&,
                                                                         Send&&) = delete;

}  // namespace messenger_onchain_pay::truc
