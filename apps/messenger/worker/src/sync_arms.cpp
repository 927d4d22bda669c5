// Jobs 5, 6 and 7: the sync of one chat (with the first sync's publication), the sync of all
// mail (with the upkeep that follows a poll round, a bundle whose publication failed published
// again once a relay answers among it), and the diagnostic probe of one relay. Both syncs first
// publish the request channel while it is due, and both report the rows their round wrote
// (RowsArrived) beside its count; what both do after polling, the call signals, a device list
// that is due and the MLS outbox, is shared.
#include <algorithm>

#include "arm_support.h"
#include "messenger_app/calls/signal_inbox.h"
#include "messenger_app/delivery/contact_relay.h"
#include "messenger_app/inbound/dispatch.h"
#include "messenger_app/mail_sync/poll_round.h"
#include "messenger_app/messaging/envelope_id.h"
#include "messenger_app/messaging/own_identity.h"
#include "messenger_app/mls/outbox.h"
#include "messenger_app/one_to_one/cached_send.h"
#include "messenger_app/one_to_one/chat_sync.h"
#include "messenger_app/one_to_one/raw_send.h"
#include "messenger_app/one_to_one/send_job.h"
#include "messenger_app/pair_mailboxes/first_set_retry_step.h"
#include "messenger_app/publication/key_publication.h"
#include "messenger_app/publication/publish_failure.h"
#include "messenger_app/registration/device_list_due.h"
#include "messenger_app/registration/prekey_notes.h"
#include "messenger_app/screening/unreadable_letter.h"
#include "messenger_app/swarm_routing/relay_clients.h"
#include "messenger_app/worker/failure_texts.h"
#include "messenger_store/account_keys.h"
#include "messenger_store/device_keys.h"
#include "messenger_store/kv.h"

namespace messenger_app::runtime::arms {

namespace {

namespace store = messenger_store;
namespace rc = messenger_relay_client;

constexpr std::string_view kRequestChannel = "request-channel";
constexpr std::string_view kUnreadableLetter = "unreadable-letter";
constexpr std::string_view kUnreadableLetterDetail =
    "пришло письмо, которое это устройство не может расшифровать: оно зашифровано ключом, "
    "которого здесь нет. Попросите отправителя написать ещё раз";
constexpr std::string_view kAllScope = "all";

// The own mailbox as text; empty when it is absent, unreadable or not UTF-8.
std::string own_mailbox(store::EncryptedDb& db) {
  return store::get_text(db, messenger_store::kOwnMailboxKey);
}

messaging::PollRound poll_round(JobContext& ctx, const ArmBuild& build, const RelayTarget& target,
                                std::stop_token stop) {
  return {.db = ctx.db,
          .history_key = ctx.history_key,
          .transport = target.transport,
          .relay_url = target.relay,
          .attachments_dir = ctx.attachments_dir,
          .handlers = *build.handlers,
          .stop = std::move(stop),
          .sessions = &ctx.session_cache};
}

// A device list this device changed without queuing its publication goes out now, as job 38
// sends it; the mark stays until a publication succeeds. False when a race ended cancelled.
bool publish_due_device_list(JobContext& ctx, const ArmBuild& build, const RelayTarget& target) {
  const auto& devices = build.services->devices;
  if (!devices || !registration::device_list_due(ctx.db)) return true;
  return publish_own_device_list(ctx, *devices, target).has_value();
}

// The end of both syncs: the call signals that arrived for the own mailbox, a device list that
// is due, then the MLS outbox.
void after_poll(JobContext& ctx, const ArmBuild& build, const RelayTarget& target) {
  for (calls::CallSignal& signal : calls::drain_signals_for(own_mailbox(ctx.db)))
    ctx.report(UiEvent{events::CallSignal{std::move(signal.chat_id), std::move(signal.text)}});
  if (!publish_due_device_list(ctx, build, target)) return;
  (void)drain_mls_outbox(ctx, [&](const mls::OutgoingItem& item, std::stop_token stop) {
    return messaging::cached_send_olm_raw(ctx.db, ctx.history_key, target.transport,
                                          item.contact_id, item.mailbox, item.payload, stop);
  });
}

// Publishes the request channel and reports the outcome: a failure, or the success that takes
// a notice of an earlier one away. False when the race ended cancelled.
bool publish_request_channel(JobContext& ctx, const RelayTarget& target) {
  auto published = run_race(ctx.race, [&](std::stop_token stop) {
    return messaging::publish_request_channel(ctx.db, target.transport, stop);
  });
  if (!published) return false;
  ctx.report(UiEvent{events::PublishResult{
      std::string(kRequestChannel),
      *published ? std::string() : request_channel_failure_detail(published->error()),
      published->has_value()}});
  return true;
}

// Publishes the prekey bundle of the own mailbox and reports the outcome. False when the race
// ended cancelled.
bool publish_bundle(JobContext& ctx, const RelayTarget& target, const std::string& mailbox) {
  auto published = run_race(ctx.race, [&](std::stop_token stop) {
    return messaging::cached_publish(ctx.db, target.transport, mailbox, stop);
  });
  if (!published) return false;
  (void)report_bundle_publish(ctx.db, mailbox, *published, registration::prekey_publish_error_ru,
                              ctx.events);
  return true;
}

// Whether the account poll reached a relay: an answer, a relay's refusal too, but neither a
// relay that did not answer nor a poll that failed before it asked one.
bool relay_answered(const messaging::ObservedPoll& account) {
  if (account.result) return true;
  const auto* relay = std::get_if<rc::RelayClientError>(&account.result.error().payload);
  if (account.result.error().kind != messaging::MessagingError::Kind::Relay || !relay) return false;
  return relay->kind() != rc::RelayClientError::Kind::RelayUnavailable &&
         relay->kind() != rc::RelayClientError::Kind::ProxyRequired;
}

// The prekey bundle is published again once a poll shows that a relay answers, when its last
// publication failed (the relay saved before it was running, back from an outage), and when
// the worker's check of it is due (own_bundle_check.h): the identity may have been restored on
// another computer, whose bundle the relays now keep in place of this one's. A success takes
// the notice of a failure away; a refusal that another try does not mend (the relay holds the
// mailbox for another owner, another computer's bundle replaced this one's) is asked again
// only by the check, which tells the page again. False when a race ended cancelled.
bool republish_bundle_when_due(JobContext& ctx, const RelayTarget& target,
                               const messaging::ObservedPoll& account) {
  if (!relay_answered(account)) return true;
  const bool checked = ctx.own_bundle && ctx.own_bundle->take(OwnBundleCheck::Clock::now());
  const std::optional<std::string> failed = registration::prekey_publish_error(ctx.db);
  const bool mendable = failed && !messaging::publish_failure_code(*failed);
  if (!checked && !mendable) return true;
  const std::string mailbox = own_mailbox(ctx.db);
  if (mailbox.empty()) return true;
  return publish_bundle(ctx, target, mailbox);
}

// Every code issued since the channel's last publication named keys the relays do not hold
// yet: publish them before the round, so that whoever redeemed the code can write.
bool publish_due_request_channel(JobContext& ctx, const RelayTarget& target) {
  if (messaging::request_channel_due(ctx.db) == 0) return true;
  return publish_request_channel(ctx, target);
}

// The first sync of a worker's life publishes the prekey bundle and the request channel.
// False when a race ended cancelled.
bool first_sync_publication(JobContext& ctx, const RelayTarget& target) {
  const std::string mailbox = own_mailbox(ctx.db);
  if (!mailbox.empty() && !publish_bundle(ctx, target, mailbox)) return false;
  auto request = store::get_crypto_identity(ctx.db, messaging::kRequestSlot);
  if (request && *request) return publish_request_channel(ctx, target);
  return publish_due_request_channel(ctx, target);
}

void sync_chat(JobContext& ctx, const ArmBuild& build, jobs::Sync& job) {
  struct MarkDone {
    bool& done;
    ~MarkDone() { done = true; }
  } mark{ctx.first_sync_done};
  const bool published = ctx.first_sync_done ? publish_due_request_channel(ctx, job.target)
                                             : first_sync_publication(ctx, job.target);
  if (!published) return;

  std::vector<messaging::StoredRow> stored;
  auto polled = run_race(ctx.race, [&](std::stop_token stop) {
    messaging::PollRound round = poll_round(ctx, build, job.target, std::move(stop));
    round.stored = &stored;
    return messaging::sync_chat(round, ctx.session_cache,
                                {.contact_id = job.contact_id, .chat_id = job.chat_id});
  });
  if (!polled || !*polled) return;
  // What the round stored before it failed is shown too.
  report_arrived_rows(ctx, stored);
  const messaging::ObservedPoll& poll = **polled;
  if (!poll.result) {
    ctx.request_refresh();
    ctx.report(UiEvent{events::SyncFailed{job.chat_id, messaging::debug(poll.result.error())}});
  } else {
    if (poll.failed || *poll.result == 0) ctx.request_refresh();
    ctx.report(UiEvent{events::SyncCount{job.chat_id, *poll.result}});
  }
  after_poll(ctx, build, job.target);
}

void sync_all(JobContext& ctx, const ArmBuild& build, jobs::SyncAll& job) {
  if (!publish_due_request_channel(ctx, job.target)) return;
  std::optional<messaging::LeftRelayRound> left;
  if (auto moved = messaging::left_relay(ctx.db)) left.emplace().base = std::move(moved->base);
  std::vector<messaging::StoredRow> stored;
  auto polls = run_race(ctx.race, [&](std::stop_token stop) {
    messaging::PollRound polled = poll_round(ctx, build, job.target, std::move(stop));
    polled.left = left ? &*left : nullptr;
    polled.stored = &stored;
    return messaging::sync_all_polls(polled);
  });
  if (!polls || !*polls) return;
  // Reported at once: the upkeep after the round may end cancelled, the rows are stored.
  report_arrived_rows(ctx, stored);
  // A left relay that did not answer may still hold what contacts sent before they heard.
  if (left)
    messaging::note_left_relay_round(ctx.db, !left->answered || left->held,
                                     int64_t(messaging::unix_now_secs()), job.target.transport);
  const messaging::SyncAllPolls& round = **polls;
  if (round.refresh_gap()) ctx.request_refresh();
  if (!republish_bundle_when_due(ctx, job.target, round.account)) return;
  if (messaging::take_unreadable_letter(ctx.db)) {
    ctx.report(UiEvent{events::PublishResult{std::string(kUnreadableLetter),
                                             std::string(kUnreadableLetterDetail), false}});
  }
  auto retried = run_race(ctx.race, [&](std::stop_token stop) {
    return messaging::first_set_retry_step(ctx.db, job.target.transport, messaging::unix_now_secs(),
                                           stop);
  });
  if (!retried) return;
  auto told = run_race(ctx.race, [&](std::stop_token stop) {
    return messaging::tell_relay_move(ctx.db, ctx.history_key, job.target.transport,
                                      ctx.session_cache, stop);
  });
  if (!told) return;
  ctx.session_cache.clear();
  auto letters = run_race(ctx.race, [&](std::stop_token stop) {
    return messaging::leave_waiting_for_key(ctx.db, ctx.history_key, job.target.transport,
                                            ctx.session_cache, stop);
  });
  if (!letters) return;
  if (const auto& channels = build.services->channels)
    channels->reissue_owned_read_tokens(service_call(ctx, job.target, {}));
  ctx.report(UiEvent{events::SyncCount{std::string(kAllScope), round.delivered()}});
  after_poll(ctx, build, job.target);
}

std::string_view pin_refusal_kind(const rc::RelayTlsPinRefused& refusal) {
  constexpr std::array<std::string_view, 4> kKinds = {"NoPin", "NotHttps", "PinMismatch",
                                                      "PinUnproven"};
  return kKinds[refusal.index()];
}

std::string pin_refusal_text(const rc::RelayTlsPinRefused& refusal) {
  return "TLS pin refused (" + std::string(pin_refusal_kind(refusal)) + "): " + display(refusal);
}

std::string relay_info_text(const messenger_relay_protocol::RelayInfo& info) {
  const auto mode = messenger_relay_protocol::wire_names(info.mode)[size_t(info.mode)];
  return "mode=" + std::string(mode) + " · max envelope " +
         std::to_string(info.max_envelope_bytes) + " B · TTL " +
         std::to_string(info.message_ttl_secs) + " s · proto v" +
         std::to_string(info.protocol_version) + " · padding " +
         (info.padding_supported ? "yes" : "no");
}

events::RelayProbe probe(const RelayTarget& target) {
  auto client = swarm_routing::relay_client(target.relay, target.transport);
  if (!client) {
    const auto& reason = client.error().reason;
    if (const auto* refusal = std::get_if<rc::RelayTlsPinRefused>(&reason))
      return {pin_refusal_text(*refusal), false};
    const bool proxy =
        std::get<rc::RelayClientError>(reason).kind() == rc::RelayClientError::Kind::ProxyRequired;
    return {proxy ? "proxy required but not configured" : "invalid relay URL", false};
  }
  const std::string label(client->route());
  auto info = client->relay_info();
  if (info) return {label + " · " + relay_info_text(*info), true};
  if (auto refusal = client->tls_pin_refusal())
    return {label + " · " + pin_refusal_text(*refusal), false};
  return {label + " · " + relay_error_detail(info.error()), false};
}

}  // namespace

void report_arrived_rows(JobContext& ctx, std::span<const messaging::StoredRow> stored) {
  std::vector<events::RowsArrived> chats;
  for (const messaging::StoredRow& row : stored) {
    auto chat = std::find_if(chats.begin(), chats.end(), [&](const events::RowsArrived& c) {
      return c.chat_id == row.chat_id;
    });
    if (chat == chats.end()) chat = chats.insert(chats.end(), {row.chat_id, {}});
    if (std::find(chat->message_ids.begin(), chat->message_ids.end(), row.message_id) ==
        chat->message_ids.end())
      chat->message_ids.push_back(row.message_id);
  }
  for (events::RowsArrived& chat : chats) ctx.report(UiEvent{std::move(chat)});
}

bool drain_mls_outbox(JobContext& ctx, const DeliverControl& deliver) {
  std::stop_source cancelled;
  auto send = [&](const mls::OutgoingItem& item, std::stop_token) {
    auto sent = run_race(ctx.race, [&](std::stop_token stop) { return deliver(item, stop); });
    if (!sent) {
      cancelled.request_stop();
      return false;
    }
    return sent->has_value() && **sent != messaging::ChatStatus::Failed;
  };
  (void)mls::drain_out_for(ctx.db, send, cancelled.get_token());
  return !cancelled.stop_requested();
}

void add_sync_arms(JobArms& arms, const ArmBuild& build) {
  install<jobs::Sync>(arms,
                      [build](JobContext& ctx, jobs::Sync& job) { sync_chat(ctx, build, job); });
  install<jobs::SyncAll>(
      arms, [build](JobContext& ctx, jobs::SyncAll& job) { sync_all(ctx, build, job); });
  // Data scope 0: the probe always runs to its end, so it needs no race.
  install<jobs::ProbeRelay>(
      arms, [](JobContext& ctx, jobs::ProbeRelay& job) { ctx.report(UiEvent{probe(job.target)}); });
}

}  // namespace messenger_app::runtime::arms
