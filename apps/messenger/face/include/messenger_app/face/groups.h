// Groups: what the desktop asks of the core about groups, on the open profile's store: the
// sender-key groups this profile is in (leaving, the owner's edits of the roster and the name, a
// member's removal, the invites it was offered, the relay that carries a group's slot, the
// authors of group messages and their key marks), the MLS groups and the channels it holds, and
// the group jobs run at once outside a worker, as the live self-test runs them between two
// profiles of one machine, and the group and MLS jobs posted to the profile's running worker.
// Implemented by the core's own session
// (core_session.h) and by the test fake (testing/fake_session.h). Called on the thread of the
// desktop's command, one call at a time per store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "base/secret.h"
#include "messenger_app/face/chat_status.h"
#include "messenger_app/face/errors.h"
#include "messenger_app/face/outgoing_staging.h"
#include "messenger_app/face/profile.h"
#include "messenger_app/face/transport.h"
#include "messenger_app/face/worker.h"

namespace messenger_app::face {

struct OpenIdentity;

// A member of a group as its roster names them: their id (the owner's name for them) and mailbox.
struct GroupMemberAddress {
  std::string member_id;
  std::string mailbox;
  bool operator==(const GroupMemberAddress&) const = default;
};

// A sender-key group as the profile's list holds it, and a member of a group's roster with their
// role ("owner", "admin" or "member").
struct GroupListing {
  std::string group_id;
  std::string name;
  bool operator==(const GroupListing&) const = default;
};
struct GroupRosterRow {
  std::string member_id;
  std::string mailbox;
  std::string role;
  bool operator==(const GroupRosterRow&) const = default;
};

// A group this profile was invited to and has neither accepted nor declined.
struct GroupInviteOffer {
  std::string group_id;
  std::string name;
  std::vector<GroupMemberAddress> members;
  bool operator==(const GroupInviteOffer&) const = default;
};

// An owner's edit of a group: a member added, a member's role set, or the group renamed.
struct AddMember {
  std::string_view member_id;
  std::string_view mailbox;
};
struct SetRole {
  std::string_view member_id;
  std::string_view role;  // "admin" or "member"
};
struct Rename {
  std::string_view name;
};
using GroupEdit = std::variant<AddMember, SetRole, Rename>;

// The relay descriptor a group's slot was pinned to: its signed JSON text as the relay takes it,
// and its version, which counts up with each new pin of the group.
struct PinnedGroupRelay {
  base::Bytes descriptor;
  uint64_t version = 0;
  bool operator==(const PinnedGroupRelay&) const = default;
};

// An MLS group or a channel this profile holds, as their lists show them.
struct MlsGroupRow {
  std::string gid;  // hex
  std::string name;
  bool is_owner = false;
  bool operator==(const MlsGroupRow&) const = default;
};
struct ChannelRow {
  std::string channel_id;
  std::string name;
  bool is_owner = false;
  bool operator==(const ChannelRow&) const = default;
};

// The identity key a group message's author signed with, as the message names it: its Ed25519
// and Curve25519 key texts (unpadded standard base64).
struct AuthorKey {
  std::string ed25519_b64;
  std::string curve25519_b64;
  bool operator==(const AuthorKey&) const = default;
};

// Whether the key a group message's author signed with disagrees with the key the profile has
// pinned for the author's mailbox.
using PinDisagrees =
    std::function<bool(Profile& profile, std::string_view mailbox, const AuthorKey& key)>;

// The profile a group job run at once works on: its store, its history key and the transport.
struct GroupRun {
  Profile& profile;
  const base::Secret<32>& history_key;
  const TransportConfig& transport;
};

class Groups {
 public:
  virtual ~Groups() = default;

  // Sender-key groups. The profile's groups, newest first (those it has left among them), and a
  // group's roster in the order of the member ids; Store, in the store's words, when they cannot
  // be read.
  virtual base::Result<std::vector<GroupListing>, Error> group_list(Profile& profile) = 0;
  virtual base::Result<std::vector<GroupRosterRow>, Error> group_roster(
      Profile& profile, std::string_view group_id) = 0;
  // A new group owned by this profile: the group's row and the owner's, together or not at all
  // (Store, in the store's words), then each member's row on its own, a row that cannot be
  // written leaving the others to be written all the same.
  virtual base::Result<void, Error> create_owned_group(
      Profile& profile, std::string_view group_id, std::string_view name,
      std::string_view own_mailbox, uint64_t created_millis,
      std::span<const GroupMemberAddress> members) = 0;
  // Whether this profile has left the group; whether a change of its roster
  // waits to go out or for the owner; the ids of its former members (none when unreadable).
  virtual bool has_left(Profile& profile, std::string_view group_id) = 0;
  virtual bool removal_pending(Profile& profile, std::string_view group_id) = 0;
  virtual std::vector<std::string> former_members(Profile& profile, std::string_view group_id) = 0;
  // The contact whose pinned key the group's current roster vouches for under a member's
  // mailbox, whatever mailbox the contact was made from; none when no contact's is.
  virtual std::optional<std::string> member_contact_by_key(Profile& profile,
                                                           std::string_view group_id,
                                                           std::string_view mailbox) = 0;
  // The owner's edit, stored for the next rekey to carry; a broken group rule is refused in its
  // own words.
  virtual base::Result<void, Error> edit(Profile& profile, std::string_view group_id,
                                         std::string_view own_mailbox, const GroupEdit& edit) = 0;
  // The removal of a member, asked by the owner or an admin: true when it waits for the owner's
  // decision, false when it was taken at once.
  virtual base::Result<bool, Error> request_removal(Profile& profile, std::string_view group_id,
                                                    std::string_view own_mailbox,
                                                    std::string_view member_id) = 0;
  virtual base::Result<void, Error> leave(Profile& profile, std::string_view group_id,
                                          std::string_view own_mailbox) = 0;

  // The invites this profile was offered; taking one up (false when no invite has the id) and
  // turning one down.
  virtual std::vector<GroupInviteOffer> pending_invites(Profile& profile) = 0;
  virtual base::Result<bool, Error> accept_invite(Profile& profile, std::string_view group_id,
                                                  std::string_view own_mailbox) = 0;
  virtual base::Result<void, Error> decline_invite(Profile& profile, std::string_view group_id) = 0;

  // The relay that carries a group's slot: the endpoint pinned for it (nothing when none is),
  // the signed descriptor of `endpoints` under the relay's key, pinned as the group's, and the
  // descriptor's publication to the relay at `base`.
  virtual std::optional<std::string> relay_endpoint(Profile& profile,
                                                    std::string_view group_id) = 0;
  virtual base::Result<PinnedGroupRelay, Error> pin_relay(Profile& profile,
                                                          std::string_view group_id,
                                                          base::ByteView relay_pubkey,
                                                          std::vector<std::string> endpoints) = 0;
  virtual base::Result<void, Error> publish_relay(base::ByteView descriptor,
                                                  std::string_view group_id, std::string_view base,
                                                  const TransportConfig& transport) = 0;

  // The authors of the group messages among `message_ids`, and the mark of each author's key
  // ("unconfirmed" where `own_pin_disagrees` says so), by message id.
  virtual std::map<std::string, std::string> message_authors(
      Profile& profile, std::span<const std::string> message_ids) = 0;
  virtual std::map<std::string, std::string> message_key_marks(
      Profile& profile, std::span<const std::string> message_ids,
      const PinDisagrees& own_pin_disagrees) = 0;
  // The core's own test of an author's key against the profile's pins.
  virtual PinDisagrees own_pin_disagrees() = 0;

  // The MLS groups and the channels of the profile, in their lists' order.
  virtual std::vector<MlsGroupRow> mls_groups(Profile& profile) = 0;
  virtual std::vector<ChannelRow> channels(Profile& profile) = 0;

  // Group jobs run at once on `run`'s profile: the owner's rekey with the distribution of the
  // sender key (the members it reached), a member's distribution of their own sender key (the
  // same), one text sent (its status), and the fetch of the group traffic with the profile's own
  // owner token (the group and MLS messages stored).
  virtual base::Result<size_t, Error> run_rekey(const GroupRun& run, std::string_view group_id,
                                                std::string_view own_mailbox) = 0;
  virtual base::Result<size_t, Error> run_distribute(const GroupRun& run, std::string_view group_id,
                                                     std::string_view own_mailbox) = 0;
  virtual base::Result<ChatStatus, Error> run_send(const GroupRun& run, std::string_view group_id,
                                                   std::string_view own_mailbox,
                                                   std::string_view message_id,
                                                   std::string_view text) = 0;
  virtual base::Result<size_t, Error> run_sync(const GroupRun& run,
                                               std::string_view own_mailbox) = 0;

  // Group jobs posted to the profile's running worker in the name of `own_mailbox` through
  // `target`; a worker that has gone drops them. The file job owns the staged file from here on.
  // A text or a file is journalled with its row "Sending" before its job is posted (a file kept
  // sealed first, to go again after an outage or a restart): the refusal code when that could
  // not be done.
  // A group's text or staged file in one call: the core reads the profile's own mailbox,
  // refuses a group whose member rows no longer hold it, settles the relay as a one-to-one
  // text's send does (Texts::send), mints the message's id and hands it on (group_send,
  // group_send_file; a file not handed on is wiped). A text is the open identity's, under its
  // lock as a one-to-one text's send is (Locked while none is open).
  virtual base::Result<void, Error> send(OpenIdentity& open, std::string_view group_id,
                                         std::string_view text) = 0;
  virtual base::Result<void, Error> send_file(Profile& profile, Worker& worker,
                                              const std::optional<OnionProxy>& onion_proxy,
                                              std::string_view group_id, OutgoingFile file) = 0;
  // An MLS group's text of the open identity in one call under its lock: the core settles the
  // relay as a group text's send does, through the swarm of the profile's own mailbox when the
  // settings name no relay (an MLS text needs no published mailbox), mints the message's id and
  // hands it on (mls_send).
  virtual base::Result<void, Error> send_mls(OpenIdentity& open, std::string_view group_id,
                                             std::string_view text) = 0;
  // The sync of every group of the profile in one call, from its own mailbox with its owner
  // token, through the relay the profile's route under `onion_proxy` names, else the first of
  // the own mailbox's swarm
  // (group_sync; a queued one absorbs the next).
  virtual base::Result<void, Error> sync(Profile& profile, Worker& worker,
                                         const std::optional<OnionProxy>& onion_proxy) = 0;
  // A group's jobs in one call each, from the profile's own mailbox through the relay a group's
  // sync takes, refused as a sync is: the group's new key to its members after an owner's edit
  // (group_rekey), and the group's state to its members once its invite is accepted
  // (group_distribute).
  virtual base::Result<void, Error> rekey(Profile& profile, Worker& worker,
                                          const std::optional<OnionProxy>& onion_proxy,
                                          std::string_view group_id) = 0;
  virtual base::Result<void, Error> distribute(Profile& profile, Worker& worker,
                                               const std::optional<OnionProxy>& onion_proxy,
                                               std::string_view group_id) = 0;
  // An MLS group made of `members` (as mls_create takes them) and a member removed from one, in
  // one call each, through the relay of the own mailbox a text's sync takes (no stale
  // personal-relay invite is asked after), refused as that route is (NoRelay; Refused with the
  // rotation's words).
  virtual base::Result<void, Error> create_mls(Profile& profile, Worker& worker,
                                               const std::optional<OnionProxy>& onion_proxy,
                                               std::string_view name,
                                               std::span<const std::string> members) = 0;
  virtual base::Result<void, Error> remove_mls_member(Profile& profile, Worker& worker,
                                                      const std::optional<OnionProxy>& onion_proxy,
                                                      std::string_view group_id,
                                                      std::string_view member_mailbox) = 0;
  virtual Refusal group_send(Worker& worker, const RelayTarget& target, std::string group_id,
                             std::string own_mailbox, std::string message_id, std::string text) = 0;
  virtual Refusal group_send_file(Worker& worker, const RelayTarget& target, std::string group_id,
                                  std::string own_mailbox, std::string message_id,
                                  OutgoingFile file) = 0;
  virtual void group_sync(Worker& worker, const RelayTarget& target, std::string own_mailbox,
                          base::SecretBytes owner_token) = 0;
  virtual void group_distribute(Worker& worker, const RelayTarget& target, std::string group_id,
                                std::string own_mailbox) = 0;
  virtual void group_rekey(Worker& worker, const RelayTarget& target, std::string group_id,
                           std::string own_mailbox) = 0;
  // MLS jobs. `members` are "contact:mailbox" entries; the job keeps those with text on both
  // sides of the first ":", trimmed, and the trimmed name.
  virtual void mls_create(Worker& worker, const RelayTarget& target, std::string_view name,
                          std::span<const std::string> members) = 0;
  // An MLS text is journalled with its row "Sending" before its job is posted, as a group
  // text: the refusal code when that could not be done.
  virtual Refusal mls_send(Worker& worker, const RelayTarget& target, std::string group_id,
                           std::string message_id, std::string text) = 0;
  virtual void mls_remove(Worker& worker, const RelayTarget& target, std::string group_id,
                          std::string_view member_mailbox) = 0;
};

}  // namespace messenger_app::face
