// "ghost-group": a whole group round between the profile (the owner) and a second profile on
// this machine (the member), with onion-only delivery: the group made, the member invited by
// the owner's rekey, the invite accepted, the member's sender key distributed, one message sent
// and the member's group traffic fetched. The summary line is printed whether or not the round
// passed; the status says whether it did.
#include <algorithm>

#include "app_lib/lan/lan_config.h"
#include "app_lib/page_refusal.h"
#include "base/utf8.h"
#include "messenger_app/face/texts.h"
#include "selftest_run.h"

namespace app_lib::lan::selftest_run {
namespace {

namespace face = messenger_app::face;

constexpr std::string_view kGroupIdPrefix = "live-gg-";
constexpr std::string_view kGroupName = "LiveGhostGroup";
constexpr std::string_view kMessageId = "live-ggm";
constexpr std::string_view kMessageText = "privet zhivaya prizrak-gruppa";

using GroupSend = base::Result<face::ChatStatus, face::Error>;

// "Ok(Status)" or "Err(error)".
std::string debug_send(const GroupSend& sent) {
  return sent ? "Ok(" + std::string(face::name(*sent)) + ")"
              : "Err(" + page_refusal(sent.error()) + ")";
}

// Degraded counts as delivered next to AcceptedByRelay; an error or any other status makes the
// round fail.
bool delivered(const GroupSend& sent) {
  return sent &&
         (*sent == face::ChatStatus::AcceptedByRelay || *sent == face::ChatStatus::Degraded);
}

}  // namespace

int ghost_group(const Run& run) {
  auto member_dir = run.arg(0);
  auto member_password = run.arg(1);
  if (!member_dir) return missing(run, "member profile directory");
  if (!member_password) return missing(run, "member password");
  auto& owner_db = run.db();
  // Both sides use this one transport. It comes from the owner's profile; the member's own route
  // is not consulted.
  const auto transport = prepared_transport(run, TransportStart::Ghost);

  face::Profiles& profiles = run.session.profiles();
  // The member needs the full unlock because its history key is used below for polling and for its
  // group run. The unlocked member must outlive member_run, which is built over its database.
  auto member = profiles.unlock_full(profiles.system_keystore(), std::filesystem::path(*member_dir),
                                     *member_password);
  if (!member) {
    err("ghost-group: member unlock failed: " + page_refusal(member.error()));
    return kFailed;
  }
  auto& member_db = member->db;

  // A failed derivation turns into an empty mailbox here, without a message of its own.
  const std::string owner_mailbox = own_mailbox(run.session, owner_db).value_or("");
  const std::string member_mailbox = own_mailbox(run.session, member_db).value_or("");
  face::Contacts& contacts = run.session.contacts();
  (void)contacts.ensure_device_identity(owner_db);
  (void)contacts.ensure_device_identity(member_db);
  face::Texts& texts = run.session.texts();
  // Both publishes come before the group is made, so a failure of either ends the run with no
  // group left in the owner's profile.
  if (auto published = texts.cached_publish(owner_db, transport, owner_mailbox); !published) {
    err("ghost-group: owner publish failed: " + published.error().detail);
    return kFailed;
  }
  if (auto published = texts.cached_publish(member_db, transport, member_mailbox); !published) {
    err("ghost-group: member publish failed: " + published.error().detail);
    return kFailed;
  }

  // Each run makes a group of its own.
  const int64_t now = int64_t(lan::now());
  // The same time value names the group and, times 1000, goes into its creation: 1700000000 gives
  // "live-gg-1700000000" and 1700000000000.
  const std::string group_id = std::string(kGroupIdPrefix) + std::to_string(now);
  face::Groups& groups = run.session.groups();
  // The mailbox doubles as the member id. The accept and distribute calls below pass the same
  // value, so they speak for the member entered here.
  const face::GroupMemberAddress member_address{.member_id = member_mailbox,
                                                .mailbox = member_mailbox};
  (void)groups.create_owned_group(owner_db, group_id, kGroupName, owner_mailbox,
                                  uint64_t(now) * 1000, std::span(&member_address, 1));

  const face::GroupRun owner_run{
      .profile = owner_db, .history_key = run.profile->history_key, .transport = transport};
  const face::GroupRun member_run{
      .profile = member_db, .history_key = member->history_key, .transport = transport};
  // The last step that ends the run early. The later ones only record their result, so that the
  // summary line shows how far the round came.
  if (auto rekeyed = groups.run_rekey(owner_run, group_id, owner_mailbox); !rekeyed) {
    err("ghost-group: owner rekey/distribute over onion failed: " + page_refusal(rekeyed.error()));
    return kFailed;
  }

  (void)texts.poll_account_and_route(member_db, member->history_key, transport);
  // Read after the member's poll and before the accept, so it tells whether the poll brought the
  // invite in.
  const auto invites = groups.pending_invites(member_db);
  // The member's profile may hold invites of other groups, so only the one with this run's id
  // counts.
  const bool pending = std::any_of(invites.begin(), invites.end(),
                                   [&](const auto& invite) { return invite.group_id == group_id; });
  // The call can succeed and still answer false; accepted needs both success and true.
  auto accepted_invite = groups.accept_invite(member_db, group_id, member_mailbox);
  const bool accepted = accepted_invite && *accepted_invite;
  (void)groups.run_distribute(member_run, group_id, member_mailbox);

  const GroupSend sent =
      groups.run_send(owner_run, group_id, owner_mailbox, kMessageId, kMessageText);

  // A failed sync is shown as routed=0, just like a sync that found nothing, and either way the
  // round fails.
  auto synced = groups.run_sync(member_run, member_mailbox);
  const size_t routed = synced ? *synced : 0;

  out(std::string("ghost-group pending=") + (pending ? "true" : "false") +
      " accepted=" + (accepted ? "true" : "false") + " send=" + debug_send(sent) +
      " routed=" + std::to_string(routed));
  // All four conditions must hold: a message the relay accepted but the member did not fetch,
  // send=Ok(...) with routed=0, is still a failed round.
  return pending && accepted && delivered(sent) && routed > 0 ? kRan : kFailed;
}

}  // namespace app_lib::lan::selftest_run
