#include "messenger_app/group_traffic/group_messages.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "base/clock.h"
#include "core_crypto/group_sender_key.h"
#include "member_reach.h"
#include "messenger_app/delivery/envelope_ttl.h"
#include "messenger_app/delivery/relay_term_cache.h"
#include "messenger_app/delivery/silent_relays.h"
#include "messenger_app/delivery/swarm_clients.h"
#include "messenger_app/group_traffic/key_distribution.h"
#include "messenger_app/groups/delivered.h"
#include "messenger_app/groups/group_state.h"
#include "messenger_app/groups/kept_copies.h"
#include "messenger_app/groups/member_devices.h"
#include "messenger_app/groups/receive_slots.h"
#include "messenger_app/groups/roster_authorization.h"
#include "messenger_app/groups/sender_chains.h"
#include "messenger_app/groups/signed_bytes.h"
#include "messenger_app/messaging/envelope_id.h"
#include "messenger_app/messaging/padded_frame.h"
#include "messenger_app/messaging/send_failure.h"
#include "messenger_app/one_to_one/device_fanout.h"
#include "messenger_app/onion/onion_enqueue.h"
#include "messenger_app/outbound/send_gate.h"
#include "messenger_app/receipts/receipt_retry.h"
#include "messenger_app/registration/contact_devices.h"
#include "messenger_app/runtime/windowed.h"
#include "messenger_app/swarm_routing/swarm_resolution.h"
#include "messenger_app/swarm_write/relay_batches.h"
#include "messenger_app/swarm_write/swarm_write.h"
#include "messenger_store/accepted_sends.h"
#include "messenger_store/chats.h"
#include "messenger_store/create_once.h"
#include "messenger_store/groups.h"
#include "messenger_store/kv.h"

namespace messenger_app::groups {

namespace store = messenger_store;
using messaging::ChatStatus;
using messaging::MessagingError;

namespace {

// Copies in flight at once in one group send: a group of many members is sent in a few rounds
// of relay answers instead of one round per copy.
constexpr size_t kCopiesInFlight = 8;

// One send's fan-out over the member rows, each outcome appended as it is known. Directly, the
// fan-out first renews what a member's copies depend on that may need the network (its device
// list, its swarm's storage term), then makes every copy in one transaction, sends them
// without the store, gathered by relay (each relay's copies kCopiesInFlight at a time, the
// relays side by side), and notes what the relays answered in one transaction more. Along onion
// routes it builds the members' routes kCopiesInFlight at a time (a relay that gave no answer to
// one route not waited for by the next), makes every copy for its route in one transaction, and
// forwards them kCopiesInFlight at a time; a copy whose route failed goes once more, along a fresh
// route of the member's other relays, one after another.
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

  // The copies to every member row; an error abandons the rest of the fan-out.
  messaging::Result<void> members(const std::vector<store::GroupMemberItem>& rows) {
    MemberContacts contacts(db_);
    std::vector<Reach> reaches;
    for (const auto& row : rows) {
      auto reach = TRY(reach_of(contacts, row));
      if (reach) reaches.push_back(std::move(*reach));
    }
    if (reaches.empty()) return {};
    if (relays_.onion_routed()) return along_routes(reaches);
    std::vector<Direct> directs = TRY(prepare(reaches));
    send(directs);
    if (stop_.stop_requested()) return base::fail(MessagingError::stopped());
    return {};
  }

  // Tells the receipt retry of the relays that took a copy; inside the caller's transaction.
  void notice_relays() {
    messaging::receipt_retry::MailboxNotices notices(db_);
    const uint64_t now = base::unix_seconds();
    for (const auto& [mailbox, base] : noticed_) notices.available(mailbox, base, now);
  }

 private:
  using WrapKeys = std::vector<messenger_crypto::envelope_wrap::WrapPublicKey>;

  // One copy of the fan-out: its member's place, and the copy's among that member's.
  struct Slot {
    size_t member = 0;
    size_t copy = 0;
  };
  // Every copy of `members` (each with its `copies`), member by member.
  template <class Member>
  static std::vector<Slot> slots_of(const std::vector<Member>& members) {
    std::vector<Slot> slots;
    for (size_t m = 0; m < members.size(); ++m) {
      for (size_t c = 0; c < members[m].copies.size(); ++c) slots.push_back({m, c});
    }
    return slots;
  }

  // A member that copies go to: whom they are for, the life they get, and directly the relays
  // that serve it.
  struct Reach {
    std::string mailbox;
    std::string origin;
    uint32_t ttl = 0;
    messaging::SwarmClients relays;
  };
  // A member's copies made for its relays: each copy with the relays' own requests.
  struct Direct {
    std::string mailbox;
    std::vector<messenger_relay_client::RelayClient> clients;
    messaging::RelayKeySet keys;
    std::vector<messenger_relay_protocol::EnqueueRequest> copies;
    std::vector<std::vector<messenger_relay_protocol::EnqueueRequest>> own;  // by copy, by relay
  };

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

  // Whether the row gets copies, and for whom: nothing for the own row without another own
  // device (no outcome) or for a member refused (a Failed outcome). Renews the contact's device
  // list and asks the storage term, which may go to the network.
  messaging::Result<std::optional<Reach>> reach_of(const MemberContacts& contacts,
                                                   const store::GroupMemberItem& row) {
    const bool own = row.member_mailbox == own_mailbox_;
    if (own && !self_devices()) return std::optional<Reach>();
    if ((reached_ && !reached_->contains(row.member_mailbox))) {
      TRY(refused());
      return std::optional<Reach>();
    }
    Reach reach{.mailbox = row.member_mailbox,
                .origin = own ? std::string(v2::kSelfDevices)
                              : contacts.of(row.member_id, row.member_mailbox)};
    if (messaging::contact_send_gate_closed(db_, reach.origin, chat_)) {
      TRY(refused());
      return std::optional<Reach>();
    }
    if (!relays_.onion_routed()) {
      if (!relays_.single_relay())
        (void)registration::contact_send_devices(db_, reach.origin, reach.mailbox,
                                                 relays_.transport(), stop_);
      reach.relays = relays_.clients_and_keys(db_, sources_, reach.mailbox);
      reach.ttl = term_of(reach.relays.clients);
    }
    if (stop_.stop_requested()) return base::fail(MessagingError::stopped());
    return std::optional(std::move(reach));
  }

  // The storage term of a member's relays, read once per send for each set of relays: members
  // share their swarms' relays.
  uint32_t term_of(const std::vector<messenger_relay_client::RelayClient>& clients) {
    std::vector<std::string> bases;
    for (const auto& client : clients) bases.emplace_back(client.base());
    auto [term, first] = terms_.try_emplace(std::move(bases), 0);
    if (first) term->second = relay_term_cache::for_relays(db_, clients, stop_);
    return term->second;
  }

  bool self_devices() {
    if (!self_devices_) self_devices_ = registration::self_send_devices(db_).has_value();
    return *self_devices_;
  }

  // The member's wrap keys; nothing (and a Failed outcome) for a member without one.
  messaging::Result<std::optional<WrapKeys>> wrap_keys_of(const Reach& reach) {
    auto wrap_keys = v2::recipient_wrap_keys(db_, reach.origin);
    if (wrap_keys) return std::optional(std::move(*wrap_keys));
    if (wrap_keys.error().kind != MessagingError::Kind::RecipientHasNoEnvelopeKey)
      return base::fail(wrap_keys.error());
    TRY(refused());
    return std::optional<WrapKeys>();
  }

  // A member's copies along its route: each copy with its packet for the route's first hop.
  struct Routed {
    std::string mailbox;
    std::optional<std::vector<std::string>> candidates;
    std::optional<OnionRoute> route;
    bool renewed = false;  // the route is a fresh one after one that failed
    std::vector<messenger_relay_protocol::EnqueueRequest> copies;
    std::vector<std::optional<messaging::PreparedOnionEnqueue>> packets;  // by copy
  };

  // Without a route, each copy is made under the longest lifetime, which the relays that take
  // it later cut to their own, and is kept to go again.
  messaging::Result<void> along_routes(const std::vector<Reach>& reaches) {
    std::vector<Routed> members;
    std::vector<WrapKeys> keys;
    for (const Reach& reach : reaches) {
      auto wrap_keys = TRY(wrap_keys_of(reach));
      if (!wrap_keys) continue;
      members.push_back(
          {.mailbox = reach.mailbox, .candidates = member_swarm_bases(sources_, reach.mailbox)});
      keys.push_back(std::move(*wrap_keys));
    }
    messaging::SilentRelays silent;
    runtime::run_windowed<std::optional<OnionRoute>>(
        members.size(), kCopiesInFlight,
        [&](size_t i, std::stop_token stop) -> std::optional<OnionRoute> {
          if (!members[i].candidates) return std::nullopt;
          return detail::route_over(*members[i].candidates, relays_, stop, &silent);
        },
        [&](size_t i, std::optional<OnionRoute> route) {
          members[i].route = std::move(route);
          return true;
        },
        stop_);
    if (stop_.stop_requested()) return base::fail(MessagingError::stopped());
    TRY(seal_along(members, keys));

    const std::vector<Slot> slots = slots_of(members);
    std::vector<char> forwarded(slots.size(), 0);
    runtime::run_windowed<bool>(
        slots.size(), kCopiesInFlight,
        [&](size_t i, std::stop_token stop) {
          const auto& packet = members[slots[i].member].packets[slots[i].copy];
          return packet && messaging::forward_prepared_enqueue(*packet, relays_.transport(), stop);
        },
        [&](size_t i, bool taken) {
          forwarded[i] = taken ? 1 : 0;
          return true;
        },
        stop_);
    if (stop_.stop_requested()) return base::fail(MessagingError::stopped());
    for (size_t i = 0; i < slots.size(); ++i) {
      Routed& member = members[slots[i].member];
      auto& copy = member.copies[slots[i].copy];
      const bool taken = forwarded[i] || TRY(again_along_fresh_route(member, copy));
      if (taken) {
        outcomes_.push_back(ChatStatus::Degraded);
      } else {
        failed(member.mailbox, std::move(copy));
      }
    }
    return {};
  }

  // A copy whose route failed behind its first hop, or whose first hop refused it, once more along
  // a fresh route of the member's other relays, which the member's later copies take too.
  messaging::Result<bool> again_along_fresh_route(
      Routed& member, const messenger_relay_protocol::EnqueueRequest& copy) {
    if (!member.route) return false;
    if (!member.renewed) {
      member.route = detail::route_to(db_, relays_, member.mailbox, stop_, member.route->hops);
      member.renewed = true;
      if (stop_.stop_requested()) return base::fail(MessagingError::stopped());
      if (!member.route) return false;
    }
    auto forwarded =
        messaging::enqueue_over_onion(member.route->hops, relays_.transport(), db_, copy, stop_);
    if (stop_.stop_requested()) return base::fail(MessagingError::stopped());
    if (!forwarded && forwarded.error().kind == MessagingError::Kind::Store)
      return base::fail(forwarded.error());
    return forwarded.has_value();
  }

  // Every copy along a route, sealed under the route's lifetime and wrapped for it, in one
  // transaction.
  messaging::Result<void> seal_along(std::vector<Routed>& members,
                                     const std::vector<WrapKeys>& keys) {
    auto tx = TRY(store_result(store::JoinedTransaction::begin(db_)));
    const messaging::CopyAddressing addressing = TRY(messaging::CopyAddressing::read(db_));
    for (size_t m = 0; m < members.size(); ++m) {
      Routed& member = members[m];
      const uint32_t ttl = member.route ? uint32_t(member.route->ttl_secs)
                                        : uint32_t(messaging::kMaxEnvelopeTtlSecs);
      for (const auto& key : keys[m]) {
        member.copies.push_back(
            TRY(v2::terminal_copy(addressing, member.mailbox, key, payload_, ttl)));
        auto& packet = member.packets.emplace_back();
        if (!member.route) continue;
        auto prepared =
            messaging::prepare_enqueue_over_onion(member.route->hops, db_, member.copies.back());
        if (prepared) packet = std::move(prepared).value();
      }
    }
    TRY(store_result(tx.commit()));
    return {};
  }

  // Every direct copy, sealed and addressed to each of its member's relays, in one transaction.
  messaging::Result<std::vector<Direct>> prepare(const std::vector<Reach>& reaches) {
    auto tx = TRY(store_result(store::JoinedTransaction::begin(db_)));
    const messaging::CopyAddressing addressing = TRY(messaging::CopyAddressing::read(db_));
    std::vector<Direct> directs;
    for (const Reach& reach : reaches) {
      auto wrap_keys = TRY(wrap_keys_of(reach));
      if (!wrap_keys) continue;
      Direct direct{.mailbox = reach.mailbox,
                    .clients = reach.relays.clients,
                    .keys = reach.relays.relay_keys};
      std::vector<std::string> bases;
      for (const auto& client : direct.clients) bases.emplace_back(client.base());
      for (const auto& key : *wrap_keys) {
        direct.copies.push_back(
            TRY(v2::terminal_copy(addressing, reach.mailbox, key, payload_, reach.ttl)));
        direct.own.push_back(addressing.requests_for_relays(bases, direct.copies.back()));
      }
      directs.push_back(std::move(direct));
    }
    TRY(store_result(tx.commit()));
    return directs;
  }

  // The copies to their relays; each outcome in the copies' order.
  void send(std::vector<Direct>& directs) {
    const std::vector<Slot> slots = slots_of(directs);
    std::vector<messaging::DetachedWrite> written = by_relay(directs, slots);
    if (stop_.stop_requested()) return;
    for (size_t i = 0; i < slots.size(); ++i) {
      Direct& direct = directs[slots[i].member];
      const messaging::DetachedWrite& write = written[i];
      for (size_t r = 0; r < write.moved.size(); ++r) {
        if (write.moved[r]) noticed_.emplace_back(direct.mailbox, direct.clients[r].base());
      }
      const ChatStatus status = messaging::classify_write(write.write.quorum, write.write.unproven);
      if (status == ChatStatus::Failed) {
        failed(direct.mailbox, std::move(direct.copies[slots[i].copy]));
      } else {
        outcomes_.push_back(status);
      }
    }
  }

  // Every copy to each relay of its member's swarm (or to the one relay that serves all
  // members), gathered by relay: a relay's copies go as one batch over its kept connections,
  // kCopiesInFlight at a time, the relays side by side (messaging::exchange_batches). A thread
  // and a transfer of their own for each copy at each relay cost more than the copy's own
  // exchange. Each copy's relay requests are moved into the batches.
  std::vector<messaging::DetachedWrite> by_relay(std::vector<Direct>& directs,
                                                 const std::vector<Slot>& slots) {
    std::vector<messaging::RelayBatch> batches;
    std::map<std::string, size_t, std::less<>> batch_of;  // by relay base
    // By copy, by relay of its member: the batch and the place in it of the copy's request.
    std::vector<std::vector<std::pair<size_t, size_t>>> placed(slots.size());
    for (size_t i = 0; i < slots.size(); ++i) {
      Direct& direct = directs[slots[i].member];
      auto& own = direct.own[slots[i].copy];
      for (size_t r = 0; r < direct.clients.size() && r < own.size(); ++r) {
        auto [batch, fresh] = batch_of.try_emplace(direct.clients[r].base(), batches.size());
        if (fresh) batches.push_back({.relay = direct.clients[r]});
        std::vector<messenger_relay_protocol::EnqueueRequest>& requests =
            batches[batch->second].requests;
        placed[i].emplace_back(batch->second, requests.size());
        requests.push_back(std::move(own[r]));
      }
    }
    messaging::BatchAnswers answered = messaging::exchange_batches(batches, kCopiesInFlight, stop_);
    std::vector<messaging::DetachedWrite> written;
    written.reserve(slots.size());
    std::vector<std::optional<messaging::swarm_write_detail::RelayAnswers>> copy_answers;
    for (size_t i = 0; i < slots.size(); ++i) {
      const Direct& direct = directs[slots[i].member];
      messaging::DetachedWrite& write = written.emplace_back(messaging::DetachedWrite{
          .write = {relay_receipts::WriteQuorum(
              direct.keys, messaging::envelope_binding(direct.copies[slots[i].copy]))},
          .moved = std::vector<bool>(direct.clients.size(), false)});
      copy_answers.clear();
      for (const auto& [batch, request] : placed[i])
        copy_answers.push_back(std::move(answered[batch][request]));
      messaging::count_detached(copy_answers, write);
    }
    return written;
  }

  template <class T>
  static messaging::Result<T> store_result(store::Result<T> result) {
    if (!result) return base::fail(MessagingError::Kind::Store);
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return std::move(result).value();
    }
  }

  store::EncryptedDb& db_;
  const MemberRelays& relays_;
  // Every member's swarm resolved from one read of the profile's relay sources.
  swarm_routing::SwarmSources sources_{db_, int64_t(base::unix_seconds())};
  const std::string chat_;
  std::string_view own_mailbox_;
  std::string_view message_id_;
  base::ByteView payload_;
  const std::optional<std::set<std::string>>& reached_;
  std::stop_token stop_;
  std::map<std::vector<std::string>, uint32_t> terms_;  // by the relays' bases, in swarm order
  std::optional<bool> self_devices_;
  std::vector<ChatStatus> outcomes_;
  std::vector<KeptCopy> failed_copies_;
  std::vector<std::pair<std::string, std::string>> noticed_;  // (mailbox, relay base)
};

}  // namespace

messaging::Result<ChatStatus> group_send_swarm(store::EncryptedDb& db, const MemberRelays& relays,
                                               const messaging::HistoryKey& history_key,
                                               std::string_view group_id,
                                               std::string_view own_mailbox,
                                               std::string_view message_id, std::string_view text,
                                               std::stop_token stop, const CopiesSettled& settled) {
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
  const auto binding = TRY(v2::binding(db, group_id, own_mailbox));
  if (!binding) return base::fail(MessagingError::Kind::Crypto);
  const messenger_crypto::DeviceIdentity own = TRY(v2::own_identity_bound(db, binding->identity));
  const base::Bytes payload =
      signed_group_message_payload(group_id, own_mailbox, index, ct, own, binding->generation);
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
  const messaging::Result<void> sent = fan_out.members(members);
  if (stop.stop_requested()) return base::fail(MessagingError::stopped());
  // What the copies leave in the store, in one transaction: the relays that took them, the
  // copies kept to go again, the row's state.
  auto settle = [&]() -> messaging::Result<ChatStatus> {
    auto tx = store::JoinedTransaction::begin(db);
    if (!tx) return base::fail(MessagingError::Kind::Store);
    fan_out.notice_relays();
    const size_t kept = TRY(keep_copies(db, group_id, fan_out.failed_copies()));
    ChatStatus summary = messaging::fanout_send_status(fan_out.outcomes());
    // Copies kept go again by themselves: the message waits for the network, it has not failed.
    if (summary == ChatStatus::Failed && kept > 0) summary = ChatStatus::WaitingForNetwork;
    if (!store::update_chat_message_status(db, message_id, messaging::name(summary)))
      return base::fail(MessagingError::Kind::Store);
    if (settled) TRY(settled(kept));
    if (!tx->commit()) return base::fail(MessagingError::Kind::Store);
    return summary;
  };
  auto summary = settle();
  if (!sent) return base::fail(sent.error());
  return summary;
}

// The reason a waiting group row ends "Not sent" with: the code of the relays' failure that
// kept its copies, as the interface explains a one-to-one failure.
constexpr std::string_view kCopiesNeverTaken = "relay-unreachable";

namespace {

// Whether a kept copy went once more, along a route to its member's swarm (`routes` holds one
// per member mailbox, made at its first copy) or to its member's relays.
messaging::Result<bool> copy_again(store::EncryptedDb& db, const MemberRelays& relays,
                                   std::map<std::string, std::optional<OnionRoute>>& routes,
                                   const KeptCopy& copy, std::stop_token stop) {
  if (relays.onion_routed()) {
    auto [route, first] = routes.try_emplace(copy.mailbox);
    if (first) route->second = detail::route_to(db, relays, copy.mailbox, stop);
    return detail::enqueue_along(db, relays, copy.mailbox, route->second, copy.request, stop);
  }
  const auto clients = relays.clients(db, copy.mailbox);
  const messaging::RelayKeySet keys =
      relays.single_relay() ? messaging::RelayKeySet{} : relays.keys(db, copy.mailbox);
  return detail::taken(messaging::replicate_and_classify(clients, keys, db, copy.request, stop));
}

// A row that waited, or that said nothing went, once a copy of it reached a member.
messaging::Result<void> note_copy_went(store::EncryptedDb& db, std::string_view chat_id,
                                       std::string_view message_id) {
  auto row = store::chat_message_in(db, chat_id, message_id);
  if (!row) return base::fail(MessagingError::Kind::Store);
  if (*row &&
      ((*row)->status == store::kStatusFailed ||
       (*row)->status == store::kStatusWaitingForNetwork) &&
      !store::update_chat_message_status(db, message_id, store::kStatusDegraded))
    return base::fail(MessagingError::Kind::Store);
  return {};
}

}  // namespace

messaging::Result<size_t> resend_kept_copies(store::EncryptedDb& db, const MemberRelays& relays,
                                             std::string_view group_id, std::stop_token stop,
                                             uint64_t now) {
  std::set<std::string> expired;
  std::vector<KeptCopy> copies =
      TRY(kept_copies(db, group_id, now ? now : base::unix_seconds(), &expired));
  // A journalled message sends its copies, and ends, on its own schedule.
  std::map<std::string, bool> journalled;  // by message id
  auto in_journal = [&](const std::string& message_id) -> messaging::Result<bool> {
    auto [found, first] = journalled.try_emplace(message_id, false);
    if (first) {
      auto entries = store::accepted_sends_of(db, message_id);
      if (!entries) return base::fail(MessagingError::Kind::Store);
      found->second = !entries->empty();
    }
    return found->second;
  };
  // A message that waited while its last copies outlived their envelopes is not sent now.
  for (const KeptCopy& copy : copies) expired.erase(copy.message_id);
  std::vector<KeptCopy> loose;
  for (KeptCopy& copy : copies)
    if (!TRY(in_journal(copy.message_id))) loose.push_back(std::move(copy));
  const std::string chat_id = group_chat_id(group_id);
  for (const std::string& message_id : expired) {
    if (TRY(in_journal(message_id))) continue;
    auto row = store::chat_message_in(db, chat_id, message_id);
    if (!row) return base::fail(MessagingError::Kind::Store);
    if (*row && (*row)->status == store::kStatusWaitingForNetwork &&
        !messaging::fail_with_reason(db, message_id, kCopiesNeverTaken))
      return base::fail(MessagingError::Kind::Store);
  }
  std::map<std::string, std::optional<OnionRoute>> routes;  // by member mailbox
  size_t went = 0;
  for (const KeptCopy& copy : loose) {
    if (stop.stop_requested()) return base::fail(MessagingError::stopped());
    const bool taken = TRY(copy_again(db, relays, routes, copy, stop));
    if (stop.stop_requested()) return base::fail(MessagingError::stopped());
    if (!taken) continue;
    // The copy goes from the store with the row's new state, in one transaction.
    auto tx = store::JoinedTransaction::begin(db);
    if (!tx) return base::fail(MessagingError::Kind::Store);
    TRY(forget_copy(db, group_id, copy));
    ++went;
    TRY(note_copy_went(db, chat_id, copy.message_id));
    if (!tx->commit()) return base::fail(MessagingError::Kind::Store);
  }
  return went;
}

messaging::Result<size_t> resend_message_copies(store::EncryptedDb& db, const MemberRelays& relays,
                                                std::string_view group_id,
                                                std::string_view message_id,
                                                const CopiesSettled& settled,
                                                std::stop_token stop) {
  std::vector<KeptCopy> copies = TRY(kept_copies(db, group_id, base::unix_seconds()));
  std::erase_if(copies, [&](const KeptCopy& copy) { return copy.message_id != message_id; });
  std::map<std::string, std::optional<OnionRoute>> routes;  // by member mailbox
  std::vector<const KeptCopy*> went;
  for (const KeptCopy& copy : copies) {
    if (stop.stop_requested()) return base::fail(MessagingError::stopped());
    const bool taken = TRY(copy_again(db, relays, routes, copy, stop));
    if (stop.stop_requested()) return base::fail(MessagingError::stopped());
    if (taken) went.push_back(&copy);
  }
  // What went leaves the store with the row's new state and the send's own record.
  auto tx = store::JoinedTransaction::begin(db);
  if (!tx) return base::fail(MessagingError::Kind::Store);
  for (const KeptCopy* copy : went) TRY(forget_copy(db, group_id, *copy));
  if (!went.empty()) TRY(note_copy_went(db, group_chat_id(group_id), message_id));
  if (settled) TRY(settled(copies.size() - went.size()));
  if (!tx->commit()) return base::fail(MessagingError::Kind::Store);
  return went.size();
}

}  // namespace messenger_app::groups
