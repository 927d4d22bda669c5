#include "messenger_app/group_traffic/group_messages.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/clock.h"
#include "core_crypto/group_sender_key.h"
#include "member_reach.h"
#include "messenger_app/delivery/envelope_ttl.h"
#include "messenger_app/delivery/relay_term_cache.h"
#include "messenger_app/delivery/swarm_clients.h"
#include "messenger_app/group_traffic/key_distribution.h"
#include "messenger_app/groups/delivered.h"
#include "messenger_app/groups/group_state.h"
#include "messenger_app/groups/kept_copies.h"
#include "messenger_app/groups/member_devices.h"
#include "messenger_app/groups/receive_slots.h"
#include "messenger_app/groups/sender_chains.h"
#include "messenger_app/groups/signed_bytes.h"
#include "messenger_app/messaging/envelope_id.h"
#include "messenger_app/messaging/padded_frame.h"
#include "messenger_app/one_to_one/device_fanout.h"
#include "messenger_app/outbound/send_gate.h"
#include "messenger_app/registration/contact_devices.h"
#include "messenger_app/swarm_write/swarm_write.h"
#include "messenger_store/chats.h"
#include "messenger_store/groups.h"
#include "messenger_store/kv.h"

namespace messenger_app::groups {

namespace store = messenger_store;
using messaging::ChatStatus;
using messaging::MessagingError;

namespace {

// One send's fan-out over the member rows, each outcome appended as it is known.
class CopyFanOut {
 public:
  CopyFanOut(store::EncryptedDb& db, const MemberRelays& relays, std::string_view group_id,
             std::string_view own_mailbox, std::string_view message_id, base::ByteView payload,
             const std::optional<std::set<std::string>>& reached, std::stop_token stop)
      : db_(db),
        relays_(relays),
        chat_(messaging::group_keys_chat(group_id)),
        own_mailbox_(own_mailbox),
        message_id_(message_id),
        payload_(payload),
        reached_(reached),
        stop_(stop) {}

  const std::vector<ChatStatus>& outcomes() const { return outcomes_; }
  // The copies that no relay took, to go again as they are.
  const std::vector<KeptCopy>& failed_copies() const { return failed_copies_; }

  messaging::Result<void> member(const store::GroupMemberItem& row) {
    const bool own = row.member_mailbox == own_mailbox_;
    if (own && !registration::self_send_devices(db_)) return {};
    if (reached_ && !reached_->contains(row.member_mailbox)) return refused();
    const std::string origin = own ? std::string(v2::kSelfDevices)
                                   : member_contact(db_, row.member_id, row.member_mailbox);
    if (messaging::contact_send_gate_closed(db_, origin, chat_)) return refused();
    if (!relays_.onion_routed() && !relays_.single_relay()) {
      (void)registration::contact_send_devices(db_, origin, row.member_mailbox,
                                               relays_.transport(), stop_);
      if (stop_.stop_requested()) return base::fail(MessagingError::stopped());
    }
    auto wrap_keys = v2::recipient_wrap_keys(db_, origin);
    if (!wrap_keys) {
      if (wrap_keys.error().kind == MessagingError::Kind::RecipientHasNoEnvelopeKey)
        return refused();
      return base::fail(wrap_keys.error());
    }
    return relays_.onion_routed() ? along_route(row.member_mailbox, *wrap_keys)
                                  : direct(row.member_mailbox, *wrap_keys);
  }

 private:
  using WrapKeys = std::vector<messenger_crypto::envelope_wrap::WrapPublicKey>;

  messaging::Result<void> refused() {
    outcomes_.push_back(ChatStatus::Failed);
    return {};
  }

  // Keeps a copy that no relay took.
  void failed(std::string_view mailbox, messenger_relay_protocol::EnqueueRequest copy) {
    outcomes_.push_back(ChatStatus::Failed);
    failed_copies_.push_back({.message_id = std::string(message_id_),
                              .mailbox = std::string(mailbox),
                              .request = std::move(copy),
                              .kept_at = base::unix_seconds()});
  }

  // Without a route, each copy is made under the longest lifetime, which the relays that take
  // it later cut to their own.
  messaging::Result<void> along_route(std::string_view mailbox, const WrapKeys& wrap_keys) {
    auto route = detail::route_to(db_, relays_, mailbox, stop_);
    if (stop_.stop_requested()) return base::fail(MessagingError::stopped());
    const uint32_t ttl =
        route ? uint32_t(route->ttl_secs) : uint32_t(messaging::kMaxEnvelopeTtlSecs);
    for (const auto& key : wrap_keys) {
      auto copy = TRY(v2::terminal_copy(db_, mailbox, key, payload_, ttl));
      if (TRY(detail::enqueue_along(db_, relays_, mailbox, route, copy, stop_))) {
        outcomes_.push_back(ChatStatus::Degraded);
      } else {
        failed(mailbox, std::move(copy));
      }
    }
    return {};
  }

  messaging::Result<void> direct(std::string_view mailbox, const WrapKeys& wrap_keys) {
    const auto clients = relays_.clients(db_, mailbox);
    messaging::RelayKeySet keys;
    uint32_t ttl = 0;
    if (relays_.single_relay()) {
      // One relay serves every member: its lifetime is asked once per send.
      if (!single_ttl_) single_ttl_ = messaging::relay_envelope_ttl_secs(clients, stop_);
      ttl = *single_ttl_;
    } else {
      ttl = relay_term_cache::for_swarm(db_, mailbox, relays_.transport(), stop_);
      keys = relays_.keys(db_, mailbox);
    }
    if (stop_.stop_requested()) return base::fail(MessagingError::stopped());
    for (const auto& key : wrap_keys) {
      auto copy = TRY(v2::terminal_copy(db_, mailbox, key, payload_, ttl));
      const ChatStatus written = messaging::replicate_and_classify(clients, keys, db_, copy, stop_);
      if (stop_.stop_requested()) return base::fail(MessagingError::stopped());
      if (written == ChatStatus::Failed) {
        failed(mailbox, std::move(copy));
      } else {
        outcomes_.push_back(written);
      }
    }
    return {};
  }

  store::EncryptedDb& db_;
  const MemberRelays& relays_;
  const std::string chat_;
  std::string_view own_mailbox_;
  std::string_view message_id_;
  base::ByteView payload_;
  const std::optional<std::set<std::string>>& reached_;
  std::stop_token stop_;
  std::optional<uint32_t> single_ttl_;
  std::vector<ChatStatus> outcomes_;
  std::vector<KeptCopy> failed_copies_;
};

}  // namespace

messaging::Result<ChatStatus> group_send_swarm(store::EncryptedDb& db, const MemberRelays& relays,
                                               const messaging::HistoryKey& history_key,
                                               std::string_view group_id,
                                               std::string_view own_mailbox,
                                               std::string_view message_id, std::string_view text,
                                               std::stop_token stop) {
  if (stop.stop_requested()) return base::fail(MessagingError::stopped());
  TRY(v2::ensure_my_send_chain(db, group_id, own_mailbox));
  std::optional<std::set<std::string>> reached;
  auto rekey = TRY(store::read_blob(db, keys::rekey_pending(group_id)));
  if (rekey && base::as_text(*rekey) == "1")
    reached = TRY(group_distribute_inner(db, relays, history_key, group_id, own_mailbox, stop));

  auto chain = TRY(v2::ensure_my_send_chain(db, group_id, own_mailbox));
  auto [index, message_key] = chain.next_message_key();
  TRY(store::put_group_sender_chain(db, group_id, own_mailbox, chain.chain_key.view(),
                                    chain.iteration));
  // From here the index is spent, whatever happens to the send.
  base::Bytes padded = messaging::pad_with_opening_key(base::as_bytes(text), std::nullopt);
  const base::Bytes ct = core_crypto::group_sender_key::seal_group(message_key.view(), padded);
  base::wipe(padded.data(), padded.size());
  const messenger_crypto::DeviceIdentity own = TRY(v2::own_identity(db));
  const auto binding = TRY(v2::binding(db, group_id, own_mailbox));
  if (!binding) return base::fail(MessagingError::Kind::Crypto);
  const base::Bytes payload = signed_group_message_payload(group_id, own_mailbox, index, ct, own,
                                                           binding->generation);
  const auto members = TRY(store::list_group_members(db, group_id));

  // The row comes before the first copy: members who got the message find it on this side too.
  const std::string chat_id = group_chat_id(group_id);
  TRY(store::put_chat_message(
      db, {.message_id = message_id,
           .chat_id = chat_id,
           .direction = "out",
           .relay_envelope_id = message_id,
           .status = store::kStatusSending,
           .body = messaging::encrypt_history(history_key, base::as_bytes(text))}));
  CopyFanOut fan_out(db, relays, group_id, own_mailbox, message_id, payload, reached, stop);
  messaging::Result<void> sent;
  for (const auto& row : members) {
    sent = fan_out.member(row);
    if (!sent) break;
  }
  if (stop.stop_requested()) return base::fail(MessagingError::stopped());
  for (const KeptCopy& copy : fan_out.failed_copies()) TRY(keep_copy(db, group_id, copy));
  const ChatStatus summary = messaging::fanout_send_status(fan_out.outcomes());
  auto settled = store::update_chat_message_status(db, message_id, messaging::name(summary));
  if (!sent) return base::fail(sent.error());
  if (!settled) return base::fail(MessagingError::Kind::Store);
  return summary;
}

messaging::Result<size_t> resend_kept_copies(store::EncryptedDb& db, const MemberRelays& relays,
                                             std::string_view group_id, std::stop_token stop) {
  const std::vector<KeptCopy> copies = TRY(kept_copies(db, group_id, base::unix_seconds()));
  const std::string chat_id = group_chat_id(group_id);
  std::map<std::string, std::optional<OnionRoute>> routes;  // by member mailbox
  size_t went = 0;
  for (const KeptCopy& copy : copies) {
    if (stop.stop_requested()) return base::fail(MessagingError::stopped());
    bool taken = false;
    if (relays.onion_routed()) {
      auto [route, first] = routes.try_emplace(copy.mailbox);
      if (first) route->second = detail::route_to(db, relays, copy.mailbox, stop);
      taken =
          TRY(detail::enqueue_along(db, relays, copy.mailbox, route->second, copy.request, stop));
    } else {
      const auto clients = relays.clients(db, copy.mailbox);
      const messaging::RelayKeySet keys =
          relays.single_relay() ? messaging::RelayKeySet{} : relays.keys(db, copy.mailbox);
      taken =
          detail::taken(messaging::replicate_and_classify(clients, keys, db, copy.request, stop));
    }
    if (stop.stop_requested()) return base::fail(MessagingError::stopped());
    if (!taken) continue;
    TRY(forget_copy(db, group_id, copy));
    ++went;
    // The message whose row said that nothing went reached a member after all.
    auto row = store::chat_message_in(db, chat_id, copy.message_id);
    if (!row) return base::fail(MessagingError::Kind::Store);
    if (*row && (*row)->status == store::kStatusFailed &&
        !store::update_chat_message_status(db, copy.message_id, store::kStatusDegraded))
      return base::fail(MessagingError::Kind::Store);
  }
  return went;
}

}  // namespace messenger_app::groups
