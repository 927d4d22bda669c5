/*
 * Sends this device's chain key for a group to the members one after another as one-to-one
 * payloads, and clears the group's rekey-pending blob once the number of members covered equals
 * the expected count. The payload is made once and shared by the whole loop, while the delivery
 * record carries progress over to a later run. A member that cannot be reached is just left out of
 * the result, but an error or a raised stop ends the run.
 */
#include "messenger_app/group_traffic/key_distribution.h"

#include <array>
#include <vector>

#include "base/canonical.h"
#include "member_reach.h"
#include "messenger_app/groups/delivered.h"
#include "messenger_app/groups/group_state.h"
#include "messenger_app/groups/member_devices.h"
#include "messenger_app/groups/receive_slots.h"
#include "messenger_app/groups/roster_authorization.h"
#include "messenger_app/groups/sender_chains.h"
#include "messenger_app/groups/signed_bytes.h"
#include "messenger_app/messaging/envelope_id.h"
#include "messenger_app/outbound/send_gate.h"
#include "messenger_app/outbound/session_setup.h"
#include "messenger_store/groups.h"
#include "messenger_store/kv.h"

namespace messenger_app::groups {

namespace store = messenger_store;
using messaging::MessagingError;

namespace {

constexpr std::string_view kDistributionLabel = "gkey";
constexpr std::string_view kDistributionKind = "dist";

}  // namespace

messaging::Result<std::set<std::string>> group_distribute_inner(
    store::EncryptedDb& db, const MemberRelays& relays, const messaging::HistoryKey& history_key,
    std::string_view group_id, std::string_view own_mailbox, std::stop_token stop) {
  if (stop.stop_requested()) return base::fail(MessagingError::stopped());
  const v2::OwnDistribution distribution = TRY(v2::own_distribution(db, group_id, own_mailbox));
  const auto& chain = distribution.chain;
  // Loaded under this distribution's generation. deliver_to_member answers true from it without
  // sending again, so a later run still counts the members an earlier one reached.
  v2::Delivered record = TRY(v2::Delivered::load(db, group_id, kDistributionKind,
                                                 base::ByteView(distribution.binding.generation)));
  const base::SecretBytes& payload = distribution.payload;
  const messenger_crypto::DeviceIdentity account = TRY(messaging::own_primary_identity(db));
  const std::vector<Member> members = detail::member_rows(TRY(store::list_group_members(db, group_id)));
  const size_t targets = v2::recipient_count(db, members, own_mailbox);
  const std::string chat = messaging::group_keys_chat(group_id);

  // Fixed-width big-endian bytes for the envelope id: iteration 258 becomes 00 00 01 02.
  std::array<uint8_t, 4> iteration{};
  base::store_be32(iteration.data(), chain.iteration);
  std::set<std::string> covered;
  for (const Member& member : members) {
    if (stop.stop_requested()) return base::fail(MessagingError::stopped());
    const auto recipient = detail::recipient_origin(db, member, own_mailbox);
    if (!recipient) continue;
    const std::string& origin = *recipient;
    if (messaging::contact_send_gate_closed(db, origin, chat)) continue;
    // Built only from values that stay the same across retries, so a repeat for the same chain
    // state carries the same id, while another iteration or chain key gives a different one.
    const std::string envelope_id = messaging::envelope_id::keyed(
        history_key.view(), kDistributionLabel,
        {base::as_bytes(group_id), base::as_bytes(origin), base::ByteView(iteration),
         chain.chain_key.view()});
    // False leaves the member out and the loop goes on; an error leaves the function at once,
    // before the pending blob can be touched.
    if (TRY(detail::deliver_to_member(db, relays, history_key, account, record,
                                      {.origin = origin,
                                       .member_mailbox = member.member_mailbox,
                                       .chat_id = chat,
                                       .envelope_id = envelope_id,
                                       .payload = payload.view()},
                                      stop)))
      covered.insert(member.member_mailbox);
  }
  // With three targets, a run that covers two leaves the blob alone; the next run gets those two
  // from the record, reaches the third and writes "0".
  if (covered.size() == targets)
    TRY(store::put_blob(db, keys::rekey_pending(group_id), base::as_bytes(std::string_view("0"))));
  return covered;
}

messaging::Result<size_t> group_distribute_swarm(store::EncryptedDb& db,
                                                 const MemberRelays& relays,
                                                 const messaging::HistoryKey& history_key,
                                                 std::string_view group_id,
                                                 std::string_view own_mailbox,
                                                 std::stop_token stop) {
  return TRY(group_distribute_inner(db, relays, history_key, group_id, own_mailbox, stop)).size();
}

}  // namespace messenger_app::groups
