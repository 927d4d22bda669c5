// The core's own groups: each operation over the group, membership, MLS, channel and group
// traffic libraries, their messaging errors turned into the family's.
#include <utility>

#include "families.h"
#include "messenger_app/channels/channel_record.h"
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
#include "messenger_app/mail_sync/poll_round.h"
#include "messenger_app/mls/group_meta.h"

namespace messenger_app::face {
namespace {

namespace groups = messenger_app::groups;
namespace removal = messenger_app::groups::removal;
using messaging::MessagingError;

// Runs group operations in three ways: directly on the store passed in, as a whole job inside the
// call (the run_ methods), or by handing the job to the core worker behind a Worker handle. The
// first two turn library failures into the family's Error through the helpers here, while worker
// jobs return a Refusal or nothing. No state is kept between calls. The error kind separates only
// store failures from the rest: Kind::Store becomes GroupsError::Store, and any other kind,
// GroupProtocol among them, becomes Refused.
GroupsError group_error_kind(const MessagingError& error) {
  return error.kind == MessagingError::Kind::Store ? GroupsError::Store : GroupsError::Refused;
}

// A failure in the core's code form.
Error group_failure(const MessagingError& error) {
  // The text is the debug form of the whole error, meant as a code rather than a sentence for a
  // person; group_refusal is the variant that lets a rule's own sentence through.
  return {group_error_kind(error), messaging::debug(error)};
}

// A failure of a person's edit: a broken group rule as its own sentence, anything else in its
// code form.
Error group_refusal(const MessagingError& error) {
  // Both conditions are needed: get_if gives null when the payload holds another type, and a
  // string_view payload of another kind is not a group rule's sentence. A GroupProtocol error with
  // such a payload becomes Refused with exactly that text, copied into a string because the view
  // does not own its characters.
  if (const auto* rule = std::get_if<std::string_view>(&error.payload);
      rule && error.kind == MessagingError::Kind::GroupProtocol)
    return {GroupsError::Refused, std::string(*rule)};
  // A store failure on a person's edit lands here and so keeps its Store kind.
  return group_failure(error);
}

// For the relay functions, whose error is a bare text. With no kind to read, the result is Refused
// in every case.
Error group_refusal(std::string text) { return {GroupsError::Refused, std::move(text)}; }

// Translates the face's edit into the core's type of the same shape, so callers of the face need
// not know the removal library. The lambda names its return type because its branches build
// different types, which a deduced return type would not allow.
removal::GroupEdit core_group_edit(const GroupEdit& edit) {
  return std::visit(
      [](const auto& step) -> removal::GroupEdit {
        using Step = std::decay_t<decltype(step)>;
        // `step` is a const reference, so without the decay above no comparison would match. The
        // last branch takes whatever is neither AddMember nor SetRole: a new kind of edit needs
        // its own branch before it, or it is treated as a Rename if it has a `name` and fails to
        // compile if not.
        if constexpr (std::is_same_v<Step, AddMember>)
          return removal::AddMember{step.member_id, step.mailbox};
        else if constexpr (std::is_same_v<Step, SetRole>)
          return removal::SetRole{step.member_id, step.role};
        else
          return removal::Rename{step.name};
      },
      edit);
}

// Shared by the run_ methods, so they all start from the same job: store, history key and
// transport come from the run, with no attachments directory and a default `stop`. Designated
// initialisers must keep the order in which GroupJob declares its fields.
groups::GroupJob group_job(const GroupRun& run) {
  return {.db = run.db,
          .history_key = run.history_key,
          .transport = run.transport,
          .attachments_dir = std::nullopt,
          .stop = {}};
}

class CoreGroups final : public Groups {
 public:
  bool has_left(messenger_store::EncryptedDb& db, std::string_view group_id) override {
    return groups::has_left_group(db, group_id);
  }
  bool removal_pending(messenger_store::EncryptedDb& db, std::string_view group_id) override {
    return removal::removal_pending(db, group_id);
  }
  // Has no error channel: when the lookup yields nothing the list is empty, just as for a group
  // without former members.
  std::vector<std::string> former_members(messenger_store::EncryptedDb& db,
                                          std::string_view group_id) override {
    std::vector<std::string> former;
    if (auto removed = removal::former_members(db, group_id))
      for (auto& member : removed->members) former.push_back(std::move(member.member_id));
    return former;
  }
  std::optional<std::string> member_contact_by_key(messenger_store::EncryptedDb& db,
                                                   std::string_view group_id,
                                                   std::string_view mailbox) override {
    return groups::v2::authenticated_contact(db, group_id, mailbox);
  }
  base::Result<void, Error> edit(messenger_store::EncryptedDb& db, std::string_view group_id,
                                 std::string_view own_mailbox, const GroupEdit& edit) override {
    // The value of a successful edit is not passed on; the caller learns only that it went
    // through.
    if (auto edited = removal::edit_group(db, group_id, own_mailbox, core_group_edit(edit));
        !edited)
      return base::fail(group_refusal(edited.error()));
    return base::ok();
  }
  base::Result<bool, Error> request_removal(messenger_store::EncryptedDb& db,
                                            std::string_view group_id, std::string_view own_mailbox,
                                            std::string_view member_id) override {
    auto waits = removal::request_member_removal(db, group_id, own_mailbox, member_id);
    // `!waits` tests the Result, not the bool inside it. A successful call holding false passes
    // this check and returns false, which is an answer and not an error.
    if (!waits) return base::fail(group_refusal(waits.error()));
    return *waits;
  }
  base::Result<void, Error> leave(messenger_store::EncryptedDb& db, std::string_view group_id,
                                  std::string_view own_mailbox) override {
    if (auto left = groups::leave_group_local(db, group_id, own_mailbox); !left)
      return base::fail(group_refusal(left.error()));
    return base::ok();
  }

  // Moves the strings out of the listed invites into the face's own records, so each field may be
  // read only once here. Invites and their members keep the order of the list.
  std::vector<GroupInviteOffer> pending_invites(messenger_store::EncryptedDb& db) override {
    std::vector<GroupInviteOffer> offers;
    for (auto& invite : groups::list_pending_group_invites(db)) {
      GroupInviteOffer offer{.group_id = std::move(invite.group_id),
                             .name = std::move(invite.name)};
      for (auto& member : invite.members)
        offer.members.push_back({.member_id = std::move(member.member_id),
                                 .mailbox = std::move(member.member_mailbox)});
      offers.push_back(std::move(offer));
    }
    return offers;
  }
  base::Result<bool, Error> accept_invite(messenger_store::EncryptedDb& db,
                                          std::string_view group_id,
                                          std::string_view own_mailbox) override {
    // Two layers fold into one answer: a failed Result becomes an Error, a success with an empty
    // optional becomes false, and a success with a value becomes true. The value itself is not
    // handed out.
    auto accepted = groups::accept_group_invite_local(db, group_id, own_mailbox);
    // Uses group_failure, as decline_invite does, so even a broken group rule arrives in code form
    // here and not as its sentence.
    if (!accepted) return base::fail(group_failure(accepted.error()));
    return accepted->has_value();
  }
  base::Result<void, Error> decline_invite(messenger_store::EncryptedDb& db,
                                           std::string_view group_id) override {
    if (auto declined = groups::decline_group_invite(db, group_id); !declined)
      return base::fail(group_failure(declined.error()));
    return base::ok();
  }

  std::optional<std::string> relay_endpoint(messenger_store::EncryptedDb& db,
                                            std::string_view group_id) override {
    return groups::group_relay_endpoint(db, group_id);
  }
  base::Result<base::Bytes, Error> pin_relay(messenger_store::EncryptedDb& db,
                                             std::string_view group_id, base::ByteView relay_pubkey,
                                             std::vector<std::string> endpoints) override {
    auto pinned =
        groups::build_and_pin_group_relay(db, group_id, relay_pubkey, std::move(endpoints));
    if (!pinned) return base::fail(group_refusal(std::move(pinned.error())));
    // `pinned` is a local Result, so its bytes are moved into the returned one instead of copied.
    return std::move(*pinned);
  }
  // Takes no store, so it works from the descriptor alone, and it publishes to the one `base`
  // given.
  base::Result<void, Error> publish_relay(
      base::ByteView descriptor, std::string_view group_id, std::string_view base,
      const messenger_relay_client::TransportConfig& transport) override {
    if (auto published = groups::publish_group_relay(descriptor, group_id, base, transport);
        !published)
      return base::fail(group_refusal(std::move(published.error())));
    return base::ok();
  }

  std::map<std::string, std::string> message_authors(
      messenger_store::EncryptedDb& db, std::span<const std::string> message_ids) override {
    return groups::group_message_authors(db, message_ids);
  }
  // The check on the own pin is passed in by the caller; own_pin_disagrees below supplies the
  // core's.
  std::map<std::string, std::string> message_key_marks(
      messenger_store::EncryptedDb& db, std::span<const std::string> message_ids,
      const PinDisagrees& own_pin_disagrees) override {
    return groups::group_message_key_marks(db, message_ids, own_pin_disagrees);
  }
  // Hands out the function itself, uncalled, as key_change_in_groups does, so that the caller can
  // pass it on.
  PinDisagrees own_pin_disagrees() override { return groups::v2::own_pin_disagrees; }
  NoteKeyChanged key_change_in_groups() override { return removal::note_key_changed; }

  std::vector<MlsGroupRow> mls_groups(messenger_store::EncryptedDb& db) override {
    std::vector<MlsGroupRow> rows;
    for (auto& row : mls::list_mls_groups(db))
      rows.push_back(
          {.gid = std::move(row.gid), .name = std::move(row.name), .is_owner = row.is_owner});
    return rows;
  }
  std::vector<ChannelRow> channels(messenger_store::EncryptedDb& db) override {
    std::vector<ChannelRow> rows;
    for (auto& record : channels::list_channels(db))
      rows.push_back({.channel_id = std::move(record.channel_id),
                      .name = std::move(record.name),
                      .is_owner = record.is_owner});
    return rows;
  }

  // Does the work within the call and returns the count, unlike group_rekey below, which hands the
  // job to a worker and returns nothing. Zero is a success. The run_ methods report failures in
  // code form.
  base::Result<size_t, Error> run_rekey(const GroupRun& run, std::string_view group_id,
                                        std::string_view own_mailbox) override {
    auto reached = groups::cached_group_admin_rekey(group_job(run), group_id, own_mailbox);
    if (!reached) return base::fail(group_failure(reached.error()));
    return *reached;
  }
  base::Result<size_t, Error> run_distribute(const GroupRun& run, std::string_view group_id,
                                             std::string_view own_mailbox) override {
    auto reached = groups::cached_group_distribute(group_job(run), group_id, own_mailbox);
    if (!reached) return base::fail(group_failure(reached.error()));
    return *reached;
  }
  base::Result<messaging::ChatStatus, Error> run_send(const GroupRun& run,
                                                      std::string_view group_id,
                                                      std::string_view own_mailbox,
                                                      std::string_view message_id,
                                                      std::string_view text) override {
    auto sent = groups::cached_group_send(group_job(run), group_id, own_mailbox, message_id, text);
    if (!sent) return base::fail(group_failure(sent.error()));
    return *sent;
  }
  base::Result<size_t, Error> run_sync(const GroupRun& run, std::string_view own_mailbox,
                                       const base::Bytes& owner_token) override {
    // The poll handlers come from the messaging library, so the caller does not choose them.
    auto synced = groups::cached_group_sync(group_job(run), messaging::poll_handlers(), own_mailbox,
                                            owner_token);
    if (!synced) return base::fail(group_failure(synced.error()));
    // Only the `stored` count leaves the family; the rest of the sync's outcome stays here.
    return synced->stored;
  }

  // The strings are taken by value and moved on, so a caller that moves them in causes no copies.
  // The Refusal must be read: an empty one means the send was accepted, otherwise the text is
  // still unsent.
  Refusal group_send(Worker& worker, const RelayTarget& target, std::string group_id,
                     std::string own_mailbox, std::string message_id, std::string text) override {
    return core_worker(worker).group_send(target, std::move(group_id), std::move(own_mailbox),
                                          std::move(message_id), std::move(text));
  }
  Refusal group_send_file(Worker& worker, const RelayTarget& target, std::string group_id,
                          std::string own_mailbox, std::string message_id,
                          OutgoingFile file) override {
    return core_worker(worker).group_send_file(target, std::move(group_id), std::move(own_mailbox),
                                               std::move(message_id), std::move(file));
  }
  // Takes the owner token as SecretBytes and moves it on, so no second copy stays in this frame;
  // run_sync borrows plain bytes instead.
  void group_sync(Worker& worker, const RelayTarget& target, std::string own_mailbox,
                  base::SecretBytes owner_token) override {
    core_worker(worker).group_sync(target, std::move(own_mailbox), std::move(owner_token));
  }
  void group_distribute(Worker& worker, const RelayTarget& target, std::string group_id,
                        std::string own_mailbox) override {
    core_worker(worker).group_distribute(target, std::move(group_id), std::move(own_mailbox));
  }
  void group_rekey(Worker& worker, const RelayTarget& target, std::string group_id,
                   std::string own_mailbox) override {
    core_worker(worker).group_rekey(target, std::move(group_id), std::move(own_mailbox));
  }
  // The name and members are only borrowed, so they must stay valid until the call returns. The
  // new group's id is not returned.
  void mls_create(Worker& worker, const RelayTarget& target, std::string_view name,
                  std::span<const std::string> members) override {
    core_worker(worker).mls_create(target, name, members);
  }
  Refusal mls_send(Worker& worker, const RelayTarget& target, std::string group_id,
                   std::string message_id, std::string text) override {
    return core_worker(worker).mls_send(target, std::move(group_id), std::move(message_id),
                                        std::move(text));
  }
  void mls_remove(Worker& worker, const RelayTarget& target, std::string group_id,
                  std::string_view member_mailbox) override {
    core_worker(worker).mls_remove(target, std::move(group_id), member_mailbox);
  }
};

}  // namespace

// Built on first use, with thread-safe initialisation by the language, and shared by all callers.
// This is the way in from outside, as CoreGroups has internal linkage.
Groups& core_groups() {
  static CoreGroups family;
  return family;
}

}  // namespace messenger_app::face
