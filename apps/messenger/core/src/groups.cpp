// The core's own groups: each operation over the group, membership, MLS, channel and group
// traffic libraries, their messaging errors turned into the family's.
#include "messenger_store/groups.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "json/codec.h"
#include "messenger_app/channels/channel_record.h"
#include "messenger_app/core/families.h"
#include "messenger_app/core/sends.h"
#include "messenger_app/face/core_session.h"
#include "messenger_app/group_membership/former_members.h"
#include "messenger_app/group_membership/member_removal.h"
#include "messenger_app/group_membership/owner_snapshots.h"
#include "messenger_app/group_membership/pending_invites.h"
#include "messenger_app/group_membership/snapshots.h"
#include "messenger_app/group_traffic/group_jobs.h"
#include "messenger_app/groups/author_marks.h"
#include "messenger_app/groups/group_relay_slot.h"
#include "messenger_app/groups/group_state.h"
#include "messenger_app/groups/member_devices.h"
#include "messenger_app/groups/roster_authorization.h"
#include "messenger_app/inbound_handlers/poll_handlers.h"
#include "messenger_app/messaging/blinding_key.h"
#include "messenger_app/messaging/envelope_id.h"
#include "messenger_app/mls/group_meta.h"
#include "messenger_crypto/identity_public_key.h"
#include "messenger_registration/group_relay.h"
#include "messenger_store/account_keys.h"
#include "messenger_store/kv.h"

namespace messenger_app::face {
namespace {

namespace groups = messenger_app::groups;
namespace removal = messenger_app::groups::removal;
using messaging::MessagingError;

GroupsError group_error_kind(const MessagingError& error) {
  return error.kind == MessagingError::Kind::Store ? GroupsError::Store : GroupsError::Refused;
}

// A failure in the core's code form.
Error group_failure(const MessagingError& error) {
  return {group_error_kind(error), messaging::debug(error)};
}

// A failure of a person's edit: a broken group rule as its own sentence, anything else in its
// code form.
Error group_refusal(const MessagingError& error) {
  if (const auto* rule = std::get_if<std::string_view>(&error.payload);
      rule && error.kind == MessagingError::Kind::GroupProtocol)
    return {GroupsError::Refused, std::string(*rule)};
  return group_failure(error);
}

Error group_refusal(std::string text) { return {GroupsError::Refused, std::move(text)}; }

AuthorKey face_author_key(const messenger_crypto::IdentityPublicKey& key) {
  return {.ed25519_b64 = key.ed25519_b64, .curve25519_b64 = key.curve25519_b64};
}
messenger_crypto::IdentityPublicKey core_author_key(const AuthorKey& key) {
  return {.ed25519_b64 = key.ed25519_b64, .curve25519_b64 = key.curve25519_b64};
}

removal::GroupEdit core_group_edit(const GroupEdit& edit) {
  return std::visit(
      [](const auto& step) -> removal::GroupEdit {
        using Step = std::decay_t<decltype(step)>;
        if constexpr (std::is_same_v<Step, AddMember>)
          return removal::AddMember{step.member_id, step.mailbox};
        else if constexpr (std::is_same_v<Step, SetRole>)
          return removal::SetRole{step.member_id, step.role};
        else
          return removal::Rename{step.name};
      },
      edit);
}

// The job holds the transport by reference: the caller keeps the core's copy alive around it.
groups::GroupJob group_job(const GroupRun& run,
                           const messenger_relay_client::TransportConfig& transport) {
  return {.db = db_of(run.profile),
          .history_key = run.history_key,
          .transport = transport,
          .attachments_dir = std::nullopt,
          .stop = {}};
}

base::Failure<Error> refused(GroupsError kind, std::string detail = {}) {
  return base::fail(Error{.kind = kind, .detail = std::move(detail)});
}

// Where a group's send goes from: the profile's own mailbox, and the relay that takes it.
struct GroupRoute {
  std::string own_mailbox;
  RelayTarget target;
};

// A group whose rows are known here but none of them is this profile's: its owner removed it.
bool removed_from(Profile& profile, std::string_view group_id, std::string_view own_mailbox) {
  auto rows = messenger_store::list_group_members(db_of(profile), group_id);
  if (!rows || rows->empty()) return false;
  return std::none_of(rows->begin(), rows->end(),
                      [&](const auto& row) { return row.member_mailbox == own_mailbox; });
}

// The relay's refusal (job_relay, send_target) as the groups' own.
Error group_route_refusal(Error refusal) {
  switch (std::get<TextsError>(refusal.kind)) {
    case TextsError::NoRelay:
      return {GroupsError::NoRelay, ""};
    case TextsError::StalePersonalInvite:
      return {GroupsError::StalePersonalInvite, ""};
    default:
      return {GroupsError::Refused, std::move(refusal.detail)};
  }
}

// The own mailbox of a group's job and the relay it goes through (`sending`: a text's or a
// file's, which a removed member may not send and a stale personal-relay invite may not carry).
base::Result<GroupRoute, Error> group_route(Session& session, Profile& profile,
                                            const RelayTarget& network, std::string_view group_id,
                                            bool sending) {
  std::string own_mailbox =
      messenger_store::get_text(db_of(profile), messenger_store::kOwnMailboxKey);
  if (own_mailbox.empty()) return refused(GroupsError::NoOwnMailbox);
  if (sending && removed_from(profile, group_id, own_mailbox))
    return refused(GroupsError::RemovedFromGroup);
  auto target = sending ? send_target(session, profile, network, own_mailbox)
                        : job_relay(session, profile, network, own_mailbox);
  if (!target) return base::fail(group_route_refusal(std::move(target).error()));
  return GroupRoute{.own_mailbox = std::move(own_mailbox), .target = std::move(target).value()};
}

// The own mailbox and relay of a job to a group's members that sends no message (a rekey, a
// distribution), which a group's sync takes too.
base::Result<GroupRoute, Error> member_job_route(Session& session, Profile& profile,
                                                 const std::optional<OnionProxy>& onion_proxy,
                                                 std::string_view group_id) {
  return group_route(session, profile, session.relays().relay_route(profile, onion_proxy), group_id,
                     false);
}

// The relay of an MLS group's job: that of the own mailbox, which an MLS text needs no published
// mailbox for (`sending`: a text's, which a stale personal-relay invite may not carry).
base::Result<RelayTarget, Error> mls_relay(Session& session, Profile& profile,
                                           const std::optional<OnionProxy>& onion_proxy,
                                           bool sending) {
  const RelayTarget network = session.relays().relay_route(profile, onion_proxy);
  const std::string own_mailbox =
      messenger_store::get_text(db_of(profile), messenger_store::kOwnMailboxKey);
  auto target = sending ? send_target(session, profile, network, own_mailbox)
                        : job_relay(session, profile, network, own_mailbox);
  if (!target) return base::fail(group_route_refusal(std::move(target).error()));
  return std::move(target).value();
}

base::Result<void, Error> group_posted(Refusal refusal) {
  if (refusal) return refused(GroupsError::Refused, std::string(*refusal));
  return base::ok();
}

class CoreGroups final : public Groups {
 public:
  base::Result<std::vector<GroupListing>, Error> group_list(Profile& profile) override {
    auto rows = messenger_store::list_groups(db_of(profile));
    if (!rows) return refused(GroupsError::Store, messenger_store::display(rows.error()));
    std::vector<GroupListing> listed;
    listed.reserve(rows->size());
    for (auto& row : *rows)
      listed.push_back({.group_id = std::move(row.group_id), .name = std::move(row.name)});
    return listed;
  }
  base::Result<std::vector<GroupRosterRow>, Error> group_roster(
      Profile& profile, std::string_view group_id) override {
    auto rows = messenger_store::list_group_members(db_of(profile), group_id);
    if (!rows) return refused(GroupsError::Store, messenger_store::display(rows.error()));
    std::vector<GroupRosterRow> roster;
    roster.reserve(rows->size());
    for (auto& row : *rows)
      roster.push_back({.member_id = std::move(row.member_id),
                        .mailbox = std::move(row.member_mailbox),
                        .role = std::move(row.role)});
    return roster;
  }
  base::Result<void, Error> create_owned_group(
      Profile& profile, std::string_view group_id, std::string_view name,
      std::string_view own_mailbox, uint64_t created_millis,
      std::span<const GroupMemberAddress> members) override {
    messenger_store::EncryptedDb& db = db_of(profile);
    auto owned = [&]() -> messenger_store::Result<void> {
      auto tx = TRY(db.immediate_tx());
      TRY(messenger_store::create_group(db, group_id, name, own_mailbox, int64_t(created_millis)));
      TRY(messenger_store::add_group_member(db, group_id, own_mailbox, own_mailbox, "owner"));
      return tx.commit();
    }();
    if (!owned) return refused(GroupsError::Store, messenger_store::display(owned.error()));
    for (const GroupMemberAddress& member : members)
      (void)messenger_store::add_group_member(db, group_id, member.member_id, member.mailbox,
                                              "member");
    return base::ok();
  }
  bool has_left(Profile& profile, std::string_view group_id) override {
    return groups::has_left_group(db_of(profile), group_id);
  }
  bool removal_pending(Profile& profile, std::string_view group_id) override {
    return removal::removal_pending(db_of(profile), group_id);
  }
  std::vector<std::string> former_members(Profile& profile, std::string_view group_id) override {
    std::vector<std::string> former;
    if (auto removed = removal::former_members(db_of(profile), group_id))
      for (auto& member : removed->members) former.push_back(std::move(member.member_id));
    return former;
  }
  std::optional<std::string> member_contact_by_key(Profile& profile, std::string_view group_id,
                                                   std::string_view mailbox) override {
    return groups::v2::authenticated_contact(db_of(profile), group_id, mailbox);
  }
  base::Result<void, Error> edit(Profile& profile, std::string_view group_id,
                                 std::string_view own_mailbox, const GroupEdit& edit) override {
    if (auto edited =
            removal::edit_group(db_of(profile), group_id, own_mailbox, core_group_edit(edit));
        !edited)
      return base::fail(group_refusal(edited.error()));
    return base::ok();
  }
  base::Result<bool, Error> request_removal(Profile& profile, std::string_view group_id,
                                            std::string_view own_mailbox,
                                            std::string_view member_id) override {
    auto waits = removal::request_member_removal(db_of(profile), group_id, own_mailbox, member_id);
    if (!waits) return base::fail(group_refusal(waits.error()));
    return *waits;
  }
  base::Result<void, Error> leave(Profile& profile, std::string_view group_id,
                                  std::string_view own_mailbox) override {
    if (auto left = groups::leave_group_local(db_of(profile), group_id, own_mailbox); !left)
      return base::fail(group_refusal(left.error()));
    return base::ok();
  }

  std::vector<GroupInviteOffer> pending_invites(Profile& profile) override {
    std::vector<GroupInviteOffer> offers;
    for (auto& invite : groups::list_pending_group_invites(db_of(profile))) {
      GroupInviteOffer offer{.group_id = std::move(invite.group_id),
                             .name = std::move(invite.name)};
      for (auto& member : invite.members)
        offer.members.push_back({.member_id = std::move(member.member_id),
                                 .mailbox = std::move(member.member_mailbox)});
      offers.push_back(std::move(offer));
    }
    return offers;
  }
  base::Result<bool, Error> accept_invite(Profile& profile, std::string_view group_id,
                                          std::string_view own_mailbox) override {
    auto accepted = groups::accept_group_invite_local(db_of(profile), group_id, own_mailbox);
    if (!accepted) return base::fail(group_refusal(accepted.error()));
    return accepted->has_value();
  }
  base::Result<void, Error> decline_invite(Profile& profile, std::string_view group_id) override {
    if (auto declined = groups::decline_group_invite(db_of(profile), group_id); !declined)
      return base::fail(group_failure(declined.error()));
    return base::ok();
  }

  std::optional<std::string> relay_endpoint(Profile& profile, std::string_view group_id) override {
    return groups::group_relay_endpoint(db_of(profile), group_id);
  }
  base::Result<PinnedGroupRelay, Error> pin_relay(Profile& profile, std::string_view group_id,
                                                  base::ByteView relay_pubkey,
                                                  std::vector<std::string> endpoints) override {
    auto pinned = groups::build_and_pin_group_relay(db_of(profile), group_id, relay_pubkey,
                                                    std::move(endpoints));
    if (!pinned) return base::fail(group_refusal(std::move(pinned.error())));
    auto read =
        wire_json::from_json<messenger_registration::group_relay::GroupRelayDescriptor>(*pinned);
    if (!read)
      return base::fail(group_refusal("собственный дескриптор не разобрался: " +
                                      wire_json::display(read.error())));
    return PinnedGroupRelay{.descriptor = std::move(*pinned), .version = read->version};
  }
  base::Result<void, Error> publish_relay(base::ByteView descriptor, std::string_view group_id,
                                          std::string_view base,
                                          const TransportConfig& transport) override {
    if (auto published =
            groups::publish_group_relay(descriptor, group_id, base, core_transport(transport));
        !published)
      return base::fail(group_refusal(std::move(published.error())));
    return base::ok();
  }

  std::map<std::string, std::string> message_authors(
      Profile& profile, std::span<const std::string> message_ids) override {
    return groups::group_message_authors(db_of(profile), message_ids);
  }
  std::map<std::string, std::string> message_key_marks(
      Profile& profile, std::span<const std::string> message_ids,
      const PinDisagrees& own_pin_disagrees) override {
    // The marks ask about the store they were given, which is the profile's own.
    return groups::group_message_key_marks(
        db_of(profile), message_ids,
        [&](messenger_store::EncryptedDb&, std::string_view mailbox,
            const messenger_crypto::IdentityPublicKey& key) {
          return own_pin_disagrees(profile, mailbox, face_author_key(key));
        });
  }
  PinDisagrees own_pin_disagrees() override {
    return [](Profile& profile, std::string_view mailbox, const AuthorKey& key) {
      return groups::v2::own_pin_disagrees(db_of(profile), mailbox, core_author_key(key));
    };
  }

  std::vector<MlsGroupRow> mls_groups(Profile& profile) override {
    std::vector<MlsGroupRow> rows;
    for (auto& row : mls::list_mls_groups(db_of(profile)))
      rows.push_back(
          {.gid = std::move(row.gid), .name = std::move(row.name), .is_owner = row.is_owner});
    return rows;
  }
  std::vector<ChannelRow> channels(Profile& profile) override {
    std::vector<ChannelRow> rows;
    for (auto& record : channels::list_channels(db_of(profile)))
      rows.push_back({.channel_id = std::move(record.channel_id),
                      .name = std::move(record.name),
                      .is_owner = record.is_owner});
    return rows;
  }

  base::Result<size_t, Error> run_rekey(const GroupRun& run, std::string_view group_id,
                                        std::string_view own_mailbox) override {
    auto reached = groups::cached_group_admin_rekey(group_job(run, core_transport(run.transport)),
                                                    group_id, own_mailbox);
    if (!reached) return base::fail(group_failure(reached.error()));
    return *reached;
  }
  base::Result<size_t, Error> run_distribute(const GroupRun& run, std::string_view group_id,
                                             std::string_view own_mailbox) override {
    auto reached = groups::cached_group_distribute(group_job(run, core_transport(run.transport)),
                                                   group_id, own_mailbox);
    if (!reached) return base::fail(group_failure(reached.error()));
    return *reached;
  }
  base::Result<ChatStatus, Error> run_send(const GroupRun& run, std::string_view group_id,
                                           std::string_view own_mailbox,
                                           std::string_view message_id,
                                           std::string_view text) override {
    auto sent = groups::cached_group_send(group_job(run, core_transport(run.transport)), group_id,
                                          own_mailbox, message_id, text);
    if (!sent) return base::fail(group_failure(sent.error()));
    return face_status(*sent);
  }
  base::Result<size_t, Error> run_sync(const GroupRun& run, std::string_view own_mailbox) override {
    // Empty when the profile keeps none, as the worker's group sync reads it.
    base::Bytes owner_token =
        messenger_store::get_blob(db_of(run.profile), messenger_store::kOwnerTokenKey)
            .value_or(base::Bytes{});
    auto synced = groups::cached_group_sync(group_job(run, core_transport(run.transport)),
                                            messaging::poll_handlers(), own_mailbox, owner_token);
    base::wipe(owner_token.data(), owner_token.size());
    if (!synced) return base::fail(group_failure(synced.error()));
    return synced->stored;
  }

  base::Result<void, Error> send(OpenIdentity& open, std::string_view group_id,
                                 std::string_view text) override {
    return send_group_text_through(*this, core_session(), open, group_id, text);
  }
  base::Result<void, Error> send_file(Profile& profile, Worker& worker,
                                      const std::optional<OnionProxy>& onion_proxy,
                                      std::string_view group_id, OutgoingFile file) override {
    return send_group_file_through(*this, core_session(), profile, worker, onion_proxy, group_id,
                                   std::move(file));
  }
  base::Result<void, Error> send_mls(OpenIdentity& open, std::string_view group_id,
                                     std::string_view text) override {
    return send_mls_text_through(*this, core_session(), open, group_id, text);
  }
  base::Result<void, Error> sync(Profile& profile, Worker& worker,
                                 const std::optional<OnionProxy>& onion_proxy) override {
    return sync_groups_through(*this, core_session(), profile, worker, onion_proxy);
  }
  base::Result<void, Error> rekey(Profile& profile, Worker& worker,
                                  const std::optional<OnionProxy>& onion_proxy,
                                  std::string_view group_id) override {
    return rekey_group_through(*this, core_session(), profile, worker, onion_proxy, group_id);
  }
  base::Result<void, Error> distribute(Profile& profile, Worker& worker,
                                       const std::optional<OnionProxy>& onion_proxy,
                                       std::string_view group_id) override {
    return distribute_group_through(*this, core_session(), profile, worker, onion_proxy, group_id);
  }
  base::Result<void, Error> create_mls(Profile& profile, Worker& worker,
                                       const std::optional<OnionProxy>& onion_proxy,
                                       std::string_view name,
                                       std::span<const std::string> members) override {
    return create_mls_through(*this, core_session(), profile, worker, onion_proxy, name, members);
  }
  base::Result<void, Error> remove_mls_member(Profile& profile, Worker& worker,
                                              const std::optional<OnionProxy>& onion_proxy,
                                              std::string_view group_id,
                                              std::string_view member_mailbox) override {
    return remove_mls_member_through(*this, core_session(), profile, worker, onion_proxy, group_id,
                                     member_mailbox);
  }
  Refusal group_send(Worker& worker, const RelayTarget& target, std::string group_id,
                     std::string own_mailbox, std::string message_id, std::string text) override {
    return core_worker(worker).group_send(core_target(target), std::move(group_id),
                                          std::move(own_mailbox), std::move(message_id),
                                          std::move(text));
  }
  Refusal group_send_file(Worker& worker, const RelayTarget& target, std::string group_id,
                          std::string own_mailbox, std::string message_id,
                          OutgoingFile file) override {
    return core_worker(worker).group_send_file(core_target(target), std::move(group_id),
                                               std::move(own_mailbox), std::move(message_id),
                                               core_file(std::move(file)));
  }
  void group_sync(Worker& worker, const RelayTarget& target, std::string own_mailbox,
                  base::SecretBytes owner_token) override {
    core_worker(worker).group_sync(core_target(target), std::move(own_mailbox),
                                   std::move(owner_token));
  }
  void group_distribute(Worker& worker, const RelayTarget& target, std::string group_id,
                        std::string own_mailbox) override {
    core_worker(worker).group_distribute(core_target(target), std::move(group_id),
                                         std::move(own_mailbox));
  }
  void group_rekey(Worker& worker, const RelayTarget& target, std::string group_id,
                   std::string own_mailbox) override {
    core_worker(worker).group_rekey(core_target(target), std::move(group_id),
                                    std::move(own_mailbox));
  }
  void mls_create(Worker& worker, const RelayTarget& target, std::string_view name,
                  std::span<const std::string> members) override {
    core_worker(worker).mls_create(core_target(target), name, members);
  }
  Refusal mls_send(Worker& worker, const RelayTarget& target, std::string group_id,
                   std::string message_id, std::string text) override {
    return core_worker(worker).mls_send(core_target(target), std::move(group_id),
                                        std::move(message_id), std::move(text));
  }
  void mls_remove(Worker& worker, const RelayTarget& target, std::string group_id,
                  std::string_view member_mailbox) override {
    core_worker(worker).mls_remove(core_target(target), std::move(group_id), member_mailbox);
  }
};

}  // namespace

base::Result<void, Error> send_group_text_through(Groups& posts, Session& session,
                                                  OpenIdentity& open, std::string_view group_id,
                                                  std::string_view text) {
  std::lock_guard hold(open.mutex);
  if (!open.db || !open.worker) return refused(GroupsError::Locked);
  TRY(refuse_unlinked(*open.db));
  const RelayTarget network = session.relays().relay_route(*open.db, open.shown->onion_proxy());
  std::string message_id = messaging::envelope_id::new_message_id();
  GroupRoute route = TRY(group_route(session, *open.db, network, group_id, true));
  return group_posted(posts.group_send(*open.worker, route.target, std::string(group_id),
                                       std::move(route.own_mailbox), std::move(message_id),
                                       std::string(text)));
}

base::Result<void, Error> send_group_file_through(Groups& posts, Session& session, Profile& profile,
                                                  Worker& worker,
                                                  const std::optional<OnionProxy>& onion_proxy,
                                                  std::string_view group_id, OutgoingFile file) {
  // A refusal drops the file, which wipes the copy staged for it.
  TRY(refuse_unlinked(profile));
  const RelayTarget network = session.relays().relay_route(profile, onion_proxy);
  GroupRoute route = TRY(group_route(session, profile, network, group_id, true));
  return group_posted(posts.group_send_file(
      worker, route.target, std::string(group_id), std::move(route.own_mailbox),
      messaging::envelope_id::new_message_id(), std::move(file)));
}

base::Result<void, Error> send_mls_text_through(Groups& posts, Session& session, OpenIdentity& open,
                                                std::string_view group_id, std::string_view text) {
  std::lock_guard hold(open.mutex);
  if (!open.db || !open.worker) return refused(GroupsError::Locked);
  TRY(refuse_unlinked(*open.db));
  const RelayTarget target = TRY(mls_relay(session, *open.db, open.shown->onion_proxy(), true));
  return group_posted(posts.mls_send(*open.worker, target, std::string(group_id),
                                     messaging::envelope_id::new_message_id(), std::string(text)));
}

base::Result<void, Error> create_mls_through(Groups& posts, Session& session, Profile& profile,
                                             Worker& worker,
                                             const std::optional<OnionProxy>& onion_proxy,
                                             std::string_view name,
                                             std::span<const std::string> members) {
  const RelayTarget target = TRY(mls_relay(session, profile, onion_proxy, false));
  posts.mls_create(worker, target, name, members);
  return base::ok();
}

base::Result<void, Error> remove_mls_member_through(Groups& posts, Session& session,
                                                    Profile& profile, Worker& worker,
                                                    const std::optional<OnionProxy>& onion_proxy,
                                                    std::string_view group_id,
                                                    std::string_view member_mailbox) {
  const RelayTarget target = TRY(mls_relay(session, profile, onion_proxy, false));
  posts.mls_remove(worker, target, std::string(group_id), member_mailbox);
  return base::ok();
}

base::Result<void, Error> rekey_group_through(Groups& posts, Session& session, Profile& profile,
                                              Worker& worker,
                                              const std::optional<OnionProxy>& onion_proxy,
                                              std::string_view group_id) {
  GroupRoute route = TRY(member_job_route(session, profile, onion_proxy, group_id));
  posts.group_rekey(worker, route.target, std::string(group_id), std::move(route.own_mailbox));
  return base::ok();
}

base::Result<void, Error> distribute_group_through(Groups& posts, Session& session,
                                                   Profile& profile, Worker& worker,
                                                   const std::optional<OnionProxy>& onion_proxy,
                                                   std::string_view group_id) {
  GroupRoute route = TRY(member_job_route(session, profile, onion_proxy, group_id));
  posts.group_distribute(worker, route.target, std::string(group_id), std::move(route.own_mailbox));
  return base::ok();
}

base::Result<runtime::jobs::GroupSync, Error> group_sync_job(Session& session, Profile& profile,
                                                             const RelayTarget& network) {
  GroupRoute route = TRY(group_route(session, profile, network, "", false));
  auto token = messenger_store::get_blob(db_of(profile), messenger_store::kOwnerTokenKey);
  runtime::jobs::GroupSync job{
      .target = core_target(route.target),
      .own_mailbox = std::move(route.own_mailbox),
      .owner_token = base::SecretBytes(token ? base::ByteView(*token) : base::ByteView())};
  if (token) base::wipe(token->data(), token->size());
  return job;
}

base::Result<void, Error> sync_groups_through(Groups& posts, Session& session, Profile& profile,
                                              Worker& worker,
                                              const std::optional<OnionProxy>& onion_proxy) {
  const RelayTarget network = session.relays().relay_route(profile, onion_proxy);
  runtime::jobs::GroupSync job = TRY(group_sync_job(session, profile, network));
  posts.group_sync(worker, face_target(job.target), std::move(job.own_mailbox),
                   std::move(job.owner_token));
  return base::ok();
}

Groups& core_groups() {
  static CoreGroups family;
  return family;
}

}  // namespace messenger_app::face
