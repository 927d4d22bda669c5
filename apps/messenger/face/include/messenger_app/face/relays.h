// Relays: the network family's second part, what the desktop asks of the core about the relays
// themselves. The clients the core makes for a relay (pinned to its TLS key, or refused); the
// relay the user hosts and the invite-only relay the user enrolled in; the path a message to a
// mailbox would take; the pool of blind anti-spam tokens that enqueues spend; and the journal of
// the stakes and deregistrations an operator's relay signed, whose open submissions hold the
// wallet's coins. The records the page and the desktop's commands read (the send path, a
// finished token, a stake submission and its states) are the core's, named here. Implemented by the
// core's own session (core_session.h) and by the test fake (testing/fake_session.h). Functions on
// the caller's store handle and thread; making a client sends nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "messenger_app/delivery/anti_spam.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_app/relay_bootstrap/send_path.h"
#include "messenger_app/relay_wizard/stake_journal.h"
#include "messenger_relay_client/relay_client.h"
#include "messenger_relay_client/transport_config.h"
#include "messenger_relay_protocol/mailbox.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::face {

// Which way a message to a mailbox would go: its swarm, the self-hosted relay, or none.
using relay_bootstrap::SendPath;
// A finished blind token as the relay's issuer signed it, before it joins the pool.
using anti_spam::TokenTriple;
// One stake or deregistration signed for the operator's relay, and the states it goes through.
using relay_wizard::kAccepted;
using relay_wizard::kRefused;
using relay_wizard::kReleased;
using relay_wizard::kSubmitting;
using relay_wizard::kUnanswered;
using relay_wizard::StakeSubmission;

class Relays {
 public:
  virtual ~Relays() = default;

  // A client for the relay at `base` through `transport`: pinned to the TLS key the verified
  // relay sources vouch for, unpinned only to loopback and onion hosts, else refused. A client
  // made again for the same relay shares the earlier one's connections.
  virtual base::Result<messenger_relay_client::RelayClient,
                       messenger_relay_client::RelayConnectRefused>
  relay_client(std::string_view base, const messenger_relay_client::TransportConfig& transport) = 0;

  // The relay the user hosts: its base (nothing when none is set or it is unreadable), and a new
  // one stored trimmed, a blank one clearing it (the store error's debug text when it fails).
  virtual std::optional<std::string> self_host_relay(messenger_store::EncryptedDb& db) = 0;
  virtual base::Result<void, std::string> set_self_host_relay(messenger_store::EncryptedDb& db,
                                                              std::string_view base) = 0;

  // The invite-only relay the user enrolled in: the relay's base and the invite token every
  // enqueue to it carries, stored; and whether an accepted invite can no longer be used and must
  // be renewed (read errors count as none).
  virtual messaging::Result<void> record_personal_relay_invite(messenger_store::EncryptedDb& db,
                                                               std::string_view relay_base,
                                                               std::string_view token) = 0;
  virtual bool personal_relay_invite_needs_renewal(messenger_store::EncryptedDb& db) = 0;

  // The path a message to `mailbox` would take, reaching relays at their onion addresses when
  // `onion` is set.
  virtual SendPath send_path(messenger_store::EncryptedDb& db, std::string_view mailbox,
                             bool onion) = 0;

  // The pool of anti-spam tokens: how many it holds; a batch added at `stored_at` (nonces held
  // already skipped; what was added before a store error stays), its length; and the oldest
  // token taken out of it. Errors are the store error's display text.
  virtual base::Result<uint64_t, std::string> anti_spam_token_count(
      messenger_store::EncryptedDb& db) = 0;
  virtual base::Result<uint64_t, std::string> store_anti_spam_tokens(
      messenger_store::EncryptedDb& db, std::span<const TokenTriple> tokens, int64_t stored_at) = 0;
  virtual base::Result<std::optional<messenger_relay_protocol::EnqueueToken>, std::string>
  take_anti_spam_token(messenger_store::EncryptedDb& db) = 0;

  // The stake journal: the submissions, oldest first (the store error's debug text or the
  // reader's words when it cannot be read); a submission appended as "submitting" before it is
  // sent (nothing may be sent when this fails); and the newest submission of these transactions
  // settled with the gateway's answer (a write failure leaves it "submitting").
  virtual base::Result<std::vector<StakeSubmission>, std::string> stake_journal(
      messenger_store::EncryptedDb& db) = 0;
  virtual base::Result<void, std::string> record_stake_submission(messenger_store::EncryptedDb& db,
                                                                  StakeSubmission submission) = 0;
  virtual void settle_stake_submission(messenger_store::EncryptedDb& db,
                                       const std::vector<std::string>& txids,
                                       std::string_view state, std::string_view detail) = 0;
};

}  // namespace messenger_app::face
