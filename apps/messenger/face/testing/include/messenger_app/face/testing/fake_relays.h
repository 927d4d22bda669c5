// A stand-in for the core's relays: every operation appends its name to `calls`; clients are the
// core's own (making one sends nothing), the self-hosted relay, the personal relay's enrollment
// the token pool and the stake journal are kept here rather than in the profile, the send path is
// `path`, and set `refusal` and every write fails with it, keeping nothing. Used by one thread at a
// time.
#pragma once

#include <algorithm>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "messenger_app/face/core_session.h"
#include "messenger_app/face/relays.h"

namespace messenger_app::face::testing {

class FakeRelays : public Relays {
 public:
  std::vector<std::string> calls;
  std::optional<std::string> refusal;
  std::optional<std::string> self_hosted;
  std::optional<std::string> enrolled_relay;
  std::optional<std::string> invite_token;
  bool renewal_due = false;
  SendPath path{SendPath::NoRelay{}};
  std::deque<TokenTriple> tokens;
  std::vector<StakeSubmission> journal;

  base::Result<messenger_relay_client::RelayClient, messenger_relay_client::RelayConnectRefused>
  relay_client(std::string_view base,
               const messenger_relay_client::TransportConfig& transport) override {
    calls.push_back("relay_client");
    return core_session().relays().relay_client(base, transport);
  }

  std::optional<std::string> self_host_relay(messenger_store::EncryptedDb&) override {
    calls.push_back("self_host_relay");
    return self_hosted;
  }
  base::Result<void, std::string> set_self_host_relay(messenger_store::EncryptedDb&,
                                                      std::string_view base) override {
    TRY(answer("set_self_host_relay"));
    std::string trimmed(base::trim(base));
    self_hosted = trimmed.empty() ? std::nullopt : std::optional(trimmed);
    return base::ok();
  }

  messaging::Result<void> record_personal_relay_invite(messenger_store::EncryptedDb&,
                                                       std::string_view relay_base,
                                                       std::string_view token) override {
    if (auto refused = answer("record_personal_relay_invite"); !refused)
      return base::fail(messaging::MessagingError(messaging::MessagingError::Kind::Store));
    enrolled_relay = std::string(relay_base);
    invite_token = std::string(base::trim(token));
    return base::ok();
  }
  bool personal_relay_invite_needs_renewal(messenger_store::EncryptedDb&) override {
    calls.push_back("personal_relay_invite_needs_renewal");
    return renewal_due;
  }

  SendPath send_path(messenger_store::EncryptedDb&, std::string_view, bool) override {
    calls.push_back("send_path");
    return path;
  }

  base::Result<uint64_t, std::string> anti_spam_token_count(
      messenger_store::EncryptedDb&) override {
    calls.push_back("anti_spam_token_count");
    return uint64_t(tokens.size());
  }
  base::Result<uint64_t, std::string> store_anti_spam_tokens(messenger_store::EncryptedDb&,
                                                             std::span<const TokenTriple> batch,
                                                             int64_t) override {
    TRY(answer("store_anti_spam_tokens"));
    tokens.insert(tokens.end(), batch.begin(), batch.end());
    return uint64_t(batch.size());
  }
  base::Result<std::optional<messenger_relay_protocol::EnqueueToken>, std::string>
  take_anti_spam_token(messenger_store::EncryptedDb&) override {
    TRY(answer("take_anti_spam_token"));
    if (tokens.empty()) return std::optional<messenger_relay_protocol::EnqueueToken>();
    TokenTriple oldest = std::move(tokens.front());
    tokens.pop_front();
    messenger_relay_protocol::EnqueueToken token{.nonce = std::move(oldest.nonce),
                                                 .sig = std::move(oldest.sig)};
    if (oldest.randomizer && oldest.randomizer->size() == 32)
      std::ranges::copy(*oldest.randomizer, token.randomizer.emplace().begin());
    return std::optional(std::move(token));
  }

  base::Result<std::vector<StakeSubmission>, std::string> stake_journal(
      messenger_store::EncryptedDb&) override {
    TRY(answer("stake_journal"));
    return journal;
  }
  base::Result<void, std::string> record_stake_submission(messenger_store::EncryptedDb&,
                                                          StakeSubmission submission) override {
    TRY(answer("record_stake_submission"));
    submission.state = std::string(kSubmitting);
    journal.push_back(std::move(submission));
    return base::ok();
  }
  void settle_stake_submission(messenger_store::EncryptedDb&, const std::vector<std::string>& txids,
                               std::string_view state, std::string_view detail) override {
    calls.push_back("settle_stake_submission");
    for (auto entry = journal.rbegin(); entry != journal.rend(); ++entry)
      if (entry->txids == txids) {
        entry->state = std::string(state);
        entry->detail = std::string(detail);
        return;
      }
  }

 private:
  base::Result<void, std::string> answer(std::string_view operation) {
    calls.emplace_back(operation);
    if (refusal) return base::fail(*refusal);
    return base::ok();
  }
};

}  // namespace messenger_app::face::testing
