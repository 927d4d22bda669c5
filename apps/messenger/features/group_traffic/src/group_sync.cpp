/*
 * Runs one sync of the group traffic: first the upkeep and the resending for each group, then the
 * polling of the own mailbox. The route found decides whether the mailbox is read along onion
 * hops, up to twice, or directly from the relays of the swarm. Either way the pages go through
 * decrypt_group_envelopes, and what it names is acknowledged afterwards, so storing comes before
 * acknowledging. The stop token is looked at after the slow steps and ends the sync with a stopped
 * error, while a failed upkeep is merely listed in the outcome.
 */
#include <algorithm>
#include <set>

#include "base/log.h"
#include "member_reach.h"
#include "messenger_app/acks/mailbox_acks.h"
#include "messenger_app/acks/onion_acks.h"
#include "messenger_app/delivery/first_pages.h"
#include "messenger_app/delivery/swarm_clients.h"
#include "messenger_app/group_membership/owner_snapshots.h"
#include "messenger_app/group_traffic/group_controls.h"
#include "messenger_app/group_traffic/group_jobs.h"
#include "messenger_app/group_traffic/group_messages.h"
#include "messenger_app/group_traffic/group_receive.h"
#include "messenger_app/group_traffic/key_distribution.h"
#include "messenger_app/groups/group_state.h"
#include "messenger_app/groups/member_devices.h"
#include "messenger_app/mail_sync/mailbox_poll.h"
#include "messenger_app/mail_sync/onion_poll_json.h"
#include "messenger_app/onion/onion_route.h"
#include "messenger_app/onion/onion_transport.h"
#include "messenger_relay_protocol/onion.h"
#include "messenger_store/groups.h"
#include "messenger_store/kv.h"

namespace messenger_app::groups {

namespace store = messenger_store;
namespace proto = messenger_relay_protocol;
using messaging::MessagingError;
using messenger_relay_client::RelayClient;

namespace {

// The upkeep of one group before the polling: a stale roster, an owed snapshot, the waiting
// control, and a distribution still owed to somebody.
messaging::Result<void> group_upkeep(const GroupJob& job, const MemberRelays& relays,
                                     std::string_view group_id, std::string_view own_mailbox) {
  // The order matters: the roster is brought up to date first, and an owed snapshot is queued
  // again before the question whether anything is pending.
  TRY(removal::refresh_roster(job.db, group_id, own_mailbox));
  TRY(removal::requeue_owed(job.db, group_id, own_mailbox));
  if (TRY(removal::pending(job.db, group_id))) {
    const uint64_t epoch = TRY(removal::epoch(job.db, group_id));
    TRY(group_send_control_inner(job.db, relays, job.history_key, group_id, own_mailbox, epoch,
                                 job.stop));
  }
  auto rekey = TRY(store::read_blob(job.db, keys::rekey_pending(group_id)));
  // The flag is the text "1" while a distribution is owed; an absent blob or another text means
  // there is nothing to do.
  if (rekey && base::as_text(*rekey) == "1") {
    const auto before = detail::member_rows(TRY(store::list_group_members(job.db, group_id)));
    // A snapshot that removed this member still made it a new chain; nobody of the group would
    // take it, so it is not sent.
    const bool member = std::any_of(before.begin(), before.end(), [&](const Member& m) {
      return m.member_mailbox == own_mailbox;
    });
    const size_t covered = member ? TRY(group_distribute_swarm(job.db, relays, job.history_key,
                                                               group_id, own_mailbox, job.stop))
                                  : 0;
    const auto members = detail::member_rows(TRY(store::list_group_members(job.db, group_id)));
    // The roster is read again after the sending and compared with what was covered. With five
    // recipients and four covered the flag stays "1" and the next sync distributes again; a member
    // added meanwhile has the same effect. For somebody no longer in the group the flag is cleared
    // without sending.
    if (!member || covered == v2::recipient_count(job.db, members, own_mailbox))
      TRY(store::put_blob(job.db, keys::rekey_pending(group_id),
                          base::as_bytes(std::string_view("0"))));
  }
  return {};
}

// The pages of one relay from its first one: up to kGroupPollPages, a further one after every
// full page. The
// cursor is the last envelope of a page that stays on the relay, so that a page nobody could
// read does not hide what came after it; what stays is read again by the next sync.
messaging::Result<size_t> poll_relay(const GroupJob& job,
                                     const messaging::InboundHandlers& handlers, RelayClient& relay,
                                     size_t slot, const proto::PollRequest& request,
                                     messaging::PolledPage first, messaging::AckRound& round,
                                     std::vector<messaging::StoredRow>& stored) {
  const std::string_view own_mailbox = request.mailbox;
  const base::Bytes& owner_token = request.owner_token;
  std::optional<std::string> cursor;
  size_t count = 0;
  for (size_t page_number = 0; page_number < kGroupPollPages; ++page_number) {
    // The first page was fetched by the caller and is moved from here once; later pages are asked
    // for with the cursor.
    auto page =
        page_number == 0 ? std::move(first) : relay.poll_mailbox_after(request, cursor, job.stop);
    if (job.stop.stop_requested()) return base::fail(MessagingError::stopped());
    if (!page) {
      // A relay that fails on its first page has given no answer at all and counts as a failure.
      // Failing on a later page just ends the reading, and the messages counted so far stand.
      if (page_number == 0) return base::fail(MessagingError::relay(page.error()));
      break;
    }
    // A short page is the relay's last one. The test for emptiness keeps an empty page from
    // counting as full whatever the batch size.
    const bool full = !page->empty() && page->size() >= kGroupPollBatch;
    const GroupReceive pass{.db = job.db,
                            .history_key = job.history_key,
                            .relay = &relay,
                            .transport = &job.transport,
                            .attachments_dir = job.attachments_dir,
                            .handlers = handlers,
                            .stop = job.stop,
                            .stored = &stored};
    // An error here leaves the function before this page is acknowledged, so the relay is not told
    // to drop envelopes whose reading broke off.
    const GroupReceiveOutcome read = TRY(decrypt_group_envelopes(pass, *page));
    count += read.stored;
    // The result is noted under the relay's slot, for the fan-out to the rest of the swarm later.
    round.note(slot,
               messaging::ack_own_on(relay, own_mailbox, owner_token, read.acknowledge, job.stop));
    if (job.stop.stop_requested()) return base::fail(MessagingError::stopped());
    if (!full) break;
    const std::set<std::string> gone(read.acknowledge.begin(), read.acknowledge.end());
    // The last match wins: if a full page holds e1 to e5 and e2 and e5 are acknowledged, the
    // cursor becomes e4. When the whole page is acknowledged the cursor keeps its earlier value,
    // and the next request moves on because those envelopes are being removed.
    for (const auto& envelope : *page)
      if (!gone.contains(envelope.header.envelope_id)) cursor = envelope.header.envelope_id;
  }
  return count;
}

// Relay failures are tolerated as long as one relay answers; an error of another kind, such as one
// from the database, ends the loop and is returned.
messaging::Result<size_t> poll_directly(const GroupJob& job,
                                        const messaging::InboundHandlers& handlers,
                                        std::string_view own_mailbox,
                                        const base::Bytes& owner_token,
                                        std::vector<messaging::StoredRow>& stored) {
  auto swarm = messaging::swarm_clients_and_keys(job.db, own_mailbox, job.transport);
  const proto::PollRequest request{.mailbox = std::string(own_mailbox),
                                   .owner_token = owner_token,
                                   .read_token = {},
                                   .max = kGroupPollBatch};
  // The first pages side by side: a relay cut off costs the sync the hedge, not its stall, and
  // the later pages of the relays that answered are read one relay after another.
  std::vector<const RelayClient*> clients;
  // The longest hedge among the clients is used for the whole group: 300 ms and 800 ms give 800
  // ms.
  std::chrono::milliseconds hedge{0};
  for (const RelayClient& client : swarm.clients) {
    // These pointers lead into swarm.clients, so that vector must not grow or move while the first
    // pages are fetched.
    clients.push_back(&client);
    hedge = std::max(hedge, client.hedge());
  }
  const std::vector<std::optional<std::string>> no_cursors(clients.size());
  std::vector<messaging::PolledPage> firsts =
      messaging::first_pages(clients, request, no_cursors, hedge, nullptr, job.stop);
  if (job.stop.stop_requested()) return base::fail(MessagingError::stopped());
  // Slots are positions in swarm.clients; firsts, the round and the vector built for the fan-out
  // all rely on the same order.
  messaging::AckRound round(swarm.clients.size());
  size_t total = 0;
  bool answered = false;
  std::optional<MessagingError> last_relay_failure;
  std::optional<MessagingError> failure;
  for (size_t slot = 0; slot < swarm.clients.size() && !failure; ++slot) {
    auto polled = poll_relay(job, handlers, swarm.clients[slot], slot, request,
                             std::move(firsts[slot]), round, stored);
    if (polled) {
      total += *polled;
      answered = true;
    } else if (polled.error().kind == MessagingError::Kind::Relay && !job.stop.stop_requested()) {
      // Remembered, not returned: the next relay may hold the same messages. It matters only if no
      // relay answers.
      last_relay_failure = polled.error();
    } else {
      failure = polled.error();
    }
  }
  // This comes before the failure is returned, because messages stored from earlier relays should
  // be acknowledged across the swarm even when a later one broke the loop.
  if (!job.stop.stop_requested()) {
    const std::vector<std::optional<RelayClient>> slots(swarm.clients.begin(), swarm.clients.end());
    messaging::fan_out_acks(slots, own_mailbox, owner_token, round, job.stop);
  }
  if (failure) return base::fail(*failure);
  if (answered) return total;
  if (last_relay_failure) return base::fail(*last_relay_failure);
  // Reached when there was no relay to ask, since each relay asked leaves an answer or a failure
  // behind.
  return base::fail(MessagingError::Kind::Crypto);
}

// Reads a single page along the given hops, with no cursor; what did not fit waits for a later
// poll.
messaging::Result<size_t> poll_along(const GroupJob& job,
                                     const messaging::InboundHandlers& handlers,
                                     const std::vector<messaging::OnionHop>& hops,
                                     std::string_view own_mailbox, const base::Bytes& owner_token,
                                     std::vector<messaging::StoredRow>& stored) {
  const proto::OnionPollRequest request{.mailbox = std::string(own_mailbox),
                                        .owner_token = owner_token,
                                        .read_token = {},
                                        .max = uint32_t(kGroupPollBatch)};
  const std::string sent = messaging::onion_poll_json(request);
  const base::Bytes reply =
      TRY(messaging::onion_terminal_roundtrip(base::to_bytes(sent), hops, job.transport, job.stop));
  if (job.stop.stop_requested()) return base::fail(MessagingError::stopped());
  auto envelopes = messaging::read_envelope_list(reply);
  if (!envelopes) return base::fail(MessagingError::Kind::Crypto);
  // The null relay is what marks the pass as an onion one: Pass::ghost() answers true, and the
  // attachment retries get no relay to fetch from directly.
  const GroupReceive pass{.db = job.db,
                          .history_key = job.history_key,
                          .relay = nullptr,
                          .transport = &job.transport,
                          .attachments_dir = job.attachments_dir,
                          .handlers = handlers,
                          .stop = job.stop,
                          .stored = &stored};
  const GroupReceiveOutcome read = TRY(decrypt_group_envelopes(pass, *envelopes));
  // The acknowledgement carries an onion poll request of its own as reference, not the one sent
  // above. Its result is dropped on purpose: the messages are stored, and envelopes that come back
  // are recognised by their handled markers.
  const std::string reference = messaging::onion_poll_json(
      messaging::account_onion_poll(job.db, hops, own_mailbox, owner_token));
  (void)messaging::ack_own_over_onion(read.acknowledge, hops, job.transport, own_mailbox,
                                      owner_token, base::as_bytes(reference), job.stop);
  return read.stored;
}

}  // namespace

messaging::Result<GroupSyncOutcome> cached_group_sync(const GroupJob& job,
                                                      const messaging::InboundHandlers& handlers,
                                                      std::string_view own_mailbox,
                                                      const base::Bytes& owner_token) {
  if (job.stop.stop_requested()) return base::fail(MessagingError::stopped());
  GroupSyncOutcome outcome;
  const MemberRelays relays = MemberRelays::swarm(job.transport);
  // Failing to list the groups ends the sync, unlike a failure inside one group.
  for (const auto& group : TRY(store::list_groups(job.db))) {
    auto kept = group_upkeep(job, relays, group.group_id, own_mailbox);
    if (job.stop.stop_requested()) return base::fail(MessagingError::stopped());
    // One group's failing upkeep (a damaged outbox, say) must not keep every message away.
    if (!kept) {
      base::diag("groups", "a group's upkeep failed and the sync goes on: " + debug(kept.error()));
      outcome.upkeep_failures.push_back(group.group_id + ": " + debug(kept.error()));
    }
    // The kept copies are resent even after a failed upkeep, so one group can add two entries to
    // upkeep_failures.
    auto resent = resend_kept_copies(job.db, relays, group.group_id, job.stop);
    if (job.stop.stop_requested()) return base::fail(MessagingError::stopped());
    if (!resent) outcome.upkeep_failures.push_back(group.group_id + ": " + debug(resent.error()));
  }

  // Every onion-only setting polls under the onion rules: never directly.
  messenger_relay_client::TransportConfig routed = job.transport;
  // The change is made on a copy; the upkeep above and a direct poll below use the transport of
  // the job as it was given.
  if (detail::ghost(routed)) routed.require_tls_hops = true;
  // A relay that gave no answer to the first route is not waited for by the second.
  messaging::SilentRelays silent;
  const messaging::GhostPollRoute route =
      messaging::ghost_poll_route(job.db, own_mailbox, routed, job.stop, &silent);
  if (job.stop.stop_requested()) return base::fail(MessagingError::stopped());
  // Without a route the sync fails here instead of falling back to the direct poll.
  if (std::holds_alternative<messaging::GhostPollRoute::NoRoute>(route.value))
    return base::fail(detail::proxy_required());
  if (const auto* onion = std::get_if<messaging::GhostPollRoute::Onion>(&route.value)) {
    // The same job with the routed transport, so that both onion polls run under the stricter
    // setting.
    const GroupJob along{.db = job.db,
                         .history_key = job.history_key,
                         .transport = routed,
                         .attachments_dir = job.attachments_dir,
                         .stop = job.stop};
    // A failure on this first route is returned at once, and the second route is not tried.
    outcome.stored =
        TRY(poll_along(along, handlers, onion->hops, own_mailbox, owner_token, outcome.rows));
    // Once more through the swarm's other members, for what came while the first route's
    // terminal was down or cut off; a relay failure there leaves the first poll's answer.
    if (auto other = messaging::another_poll_route(job.db, own_mailbox, routed, onion->hops,
                                                   job.stop, &silent)) {
      auto more = poll_along(along, handlers, *other, own_mailbox, owner_token, outcome.rows);
      if (job.stop.stop_requested()) return base::fail(MessagingError::stopped());
      if (more) {
        // A message found on both routes is counted once, thanks to the handled markers. Three
        // stored first and two new ones here make five; if the second route's relay fails, the
        // answer stays three.
        outcome.stored += *more;
      } else if (more.error().kind != MessagingError::Kind::Relay) {
        return base::fail(more.error());
      }
    }
  } else {
    outcome.stored = TRY(poll_directly(job, handlers, own_mailbox, owner_token, outcome.rows));
  }
  return outcome;
}

}  // namespace messenger_app::groups
