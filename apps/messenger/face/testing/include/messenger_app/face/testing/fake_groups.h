// A stand-in for the core's groups: every operation appends "<operation> <group id>" to `calls`
// (the MLS and channel lists, the marks and the core's own steps append their name alone); the
// lists answer what the test put in them, but the groups and their rosters, which are the core's
// own reads and writes of the profile's store (and neither recorded nor refused); set `refusal` and
// every operation that can fail fails with it, without a change. The group jobs run at once answer
// nothing reached and "Degraded"; the jobs posted to a worker record "<job> <group id>" and nothing
// else. Used by one thread at a time.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "messenger_app/face/groups.h"

namespace messenger_app::face::testing {

// Answers group operations from fields a test fills in, keeping a log of what was asked. Most
// overrides go through one of two private helpers: `call` only appends to `calls`, while `answer`
// appends and then turns a set `refusal` into the method's failure. Operations defined here never
// write to the prepared fields, so accepting, leaving or pinning has no effect on what a later
// query answers. A test that needs a changed state sets the field itself between calls. Nothing
// here locks, and `calls` grows in the order the methods run.
class FakeGroups : public Groups {
 public:
  std::vector<std::string> calls;
  // Stays set until the test clears it: `answer` copies it out on each use, so one value fails a
  // whole run of operations. Methods that log through `call` do not look at it.
  std::optional<Error> refusal;
  std::vector<std::string> left;  // the groups this profile has left
  std::vector<GroupInviteOffer> invites;
  std::vector<MlsGroupRow> mls;
  std::vector<ChannelRow> channel_rows;
  std::optional<std::string> endpoint;

  base::Result<std::vector<GroupListing>, Error> group_list(Profile& profile) override;
  base::Result<std::vector<GroupRosterRow>, Error> group_roster(Profile& profile,
                                                                std::string_view group_id) override;
  base::Result<void, Error> create_owned_group(
      Profile& profile, std::string_view group_id, std::string_view name,
      std::string_view own_mailbox, uint64_t created_millis,
      std::span<const GroupMemberAddress> members) override;
  // Looks only at `left`, which `leave` does not fill. After a successful `leave` of "g1" this
  // still answers false unless the test has put "g1" in `left`.
  bool has_left(Profile&, std::string_view group_id) override {
    call("has_left", group_id);
    return std::ranges::find(left, group_id) != left.end();
  }
  bool removal_pending(Profile&, std::string_view group_id) override {
    call("removal_pending", group_id);
    return false;
  }
  std::vector<std::string> former_members(Profile&, std::string_view group_id) override {
    call("former_members", group_id);
    return {};
  }
  std::optional<std::string> member_contact_by_key(Profile&, std::string_view group_id,
                                                   std::string_view mailbox) override {
    // The mailbox is joined to the group id, so this entry has three words: group "g1" and mailbox
    // "mb-1" are logged as "member_contact_by_key g1 mb-1". With an empty group id the joined text
    // still starts with a space, so the entry keeps two spaces after the name.
    call("member_contact_by_key", std::string(group_id) + " " + std::string(mailbox));
    return std::nullopt;
  }
  base::Result<void, Error> edit(Profile&, std::string_view group_id, std::string_view,
                                 const GroupEdit&) override {
    return answer("edit", group_id);
  }
  // A success carries false whatever the arguments, and `removal_pending` goes on answering false
  // afterwards.
  base::Result<bool, Error> request_removal(Profile&, std::string_view group_id, std::string_view,
                                            std::string_view) override {
    TRY(answer("request_removal", group_id));
    return false;
  }
  base::Result<void, Error> leave(Profile&, std::string_view group_id, std::string_view) override {
    return answer("leave", group_id);
  }
  std::vector<GroupInviteOffer> pending_invites(Profile&) override {
    call("pending_invites", "");
    return invites;
  }
  base::Result<bool, Error> accept_invite(Profile&, std::string_view group_id,
                                          std::string_view) override {
    // On a refusal TRY returns the error from here, so the offers are searched only when the
    // operation succeeds.
    TRY(answer("accept_invite", group_id));
    // True when an offer for this group is in `invites`, false for an unknown group, which is not
    // an error. The offer stays in the list, so accepting it twice gives true both times and
    // `pending_invites` still shows it.
    return std::ranges::any_of(invites,
                               [&](const auto& offer) { return offer.group_id == group_id; });
  }
  base::Result<void, Error> decline_invite(Profile&, std::string_view group_id) override {
    return answer("decline_invite", group_id);
  }
  std::optional<std::string> relay_endpoint(Profile&, std::string_view group_id) override {
    call("relay_endpoint", group_id);
    return endpoint;
  }
  base::Result<PinnedGroupRelay, Error> pin_relay(Profile&, std::string_view group_id,
                                                  base::ByteView,
                                                  std::vector<std::string>) override {
    TRY(answer("pin_relay", group_id));
    // The pin is a default-constructed value that holds nothing of the key or endpoints passed in,
    // and `endpoint` is left as it was. `relay_endpoint` therefore answers what the test set,
    // before and after a pin.
    return PinnedGroupRelay{};
  }
  base::Result<void, Error> publish_relay(base::ByteView, std::string_view group_id,
                                          std::string_view, const TransportConfig&) override {
    return answer("publish_relay", group_id);
  }
  std::map<std::string, std::string> message_authors(Profile&,
                                                     std::span<const std::string>) override {
    call("message_authors", "");
    return {};
  }
  std::map<std::string, std::string> message_key_marks(Profile&, std::span<const std::string>,
                                                       const PinDisagrees&) override {
    call("message_key_marks", "");
    return {};
  }
  PinDisagrees own_pin_disagrees() override {
    call("own_pin_disagrees", "");
    // The lambda captures nothing, so the returned check may outlive this object. Only obtaining
    // it is logged; running it adds nothing to `calls`, and it reports no disagreement for any
    // key.
    return [](Profile&, std::string_view, const AuthorKey&) { return false; };
  }
  std::vector<MlsGroupRow> mls_groups(Profile&) override {
    call("mls_groups", "");
    return mls;
  }
  std::vector<ChannelRow> channels(Profile&) override {
    call("channels", "");
    return channel_rows;
  }
  base::Result<size_t, Error> run_rekey(const GroupRun&, std::string_view group_id,
                                        std::string_view) override {
    TRY(answer("run_rekey", group_id));
    return size_t{0};
  }
  base::Result<size_t, Error> run_distribute(const GroupRun&, std::string_view group_id,
                                             std::string_view) override {
    TRY(answer("run_distribute", group_id));
    return size_t{0};
  }
  base::Result<ChatStatus, Error> run_send(const GroupRun&, std::string_view group_id,
                                           std::string_view, std::string_view,
                                           std::string_view) override {
    TRY(answer("run_send", group_id));
    // A success with a status, not an error: callers meet the Degraded path here without setting
    // `refusal`. To make the send fail outright, set `refusal`.
    return ChatStatus::Degraded;
  }
  base::Result<size_t, Error> run_sync(const GroupRun&, std::string_view) override {
    // The empty id makes the entry the bare word "run_sync".
    TRY(answer("run_sync", ""));
    return size_t{0};
  }

  // From here on the methods log through `call`, not `answer`, so they report success even while
  // `refusal` is set. A test of a failing send has to use `run_send`, which does consult it.
  base::Result<void, Error> send(OpenIdentity&, std::string_view group_id,
                                 std::string_view) override {
    call("send", group_id);
    return base::ok();
  }
  base::Result<void, Error> send_file(Profile&, Worker&, const std::optional<OnionProxy>&,
                                      std::string_view group_id, OutgoingFile) override {
    call("send_file", group_id);
    return base::ok();
  }
  base::Result<void, Error> send_mls(OpenIdentity&, std::string_view group_id,
                                     std::string_view) override {
    call("send_mls", group_id);
    return base::ok();
  }
  base::Result<void, Error> sync(Profile&, Worker&, const std::optional<OnionProxy>&) override {
    call("sync", "");
    return base::ok();
  }
  base::Result<void, Error> rekey(Profile&, Worker&, const std::optional<OnionProxy>&,
                                  std::string_view group_id) override {
    call("rekey", group_id);
    return base::ok();
  }
  base::Result<void, Error> distribute(Profile&, Worker&, const std::optional<OnionProxy>&,
                                       std::string_view group_id) override {
    call("distribute", group_id);
    return base::ok();
  }
  base::Result<void, Error> create_mls(Profile&, Worker&, const std::optional<OnionProxy>&,
                                       std::string_view, std::span<const std::string>) override {
    // Neither the name nor the members are logged, so a test can see that a group was asked for
    // but not which one.
    call("create_mls", "");
    return base::ok();
  }
  base::Result<void, Error> remove_mls_member(Profile&, Worker&, const std::optional<OnionProxy>&,
                                              std::string_view group_id,
                                              std::string_view) override {
    call("remove_mls_member", group_id);
    return base::ok();
  }
  Refusal group_send(Worker&, const RelayTarget&, std::string group_id, std::string, std::string,
                     std::string) override {
    call("group_send", group_id);
    // An empty Refusal means the job was taken. The text and the other strings are dropped, so
    // `calls` shows only which group was addressed.
    return std::nullopt;
  }
  Refusal group_send_file(Worker&, const RelayTarget&, std::string group_id, std::string,
                          std::string, OutgoingFile) override {
    call("group_send_file", group_id);
    return std::nullopt;
  }
  void group_sync(Worker&, const RelayTarget&, std::string, base::SecretBytes) override {
    call("group_sync", "");
  }
  void group_distribute(Worker&, const RelayTarget&, std::string group_id, std::string) override {
    call("group_distribute", group_id);
  }
  void group_rekey(Worker&, const RelayTarget&, std::string group_id, std::string) override {
    call("group_rekey", group_id);
  }
  void mls_create(Worker&, const RelayTarget&, std::string_view,
                  std::span<const std::string>) override {
    call("mls_create", "");
  }
  Refusal mls_send(Worker&, const RelayTarget&, std::string group_id, std::string,
                   std::string) override {
    call("mls_send", group_id);
    return std::nullopt;
  }
  void mls_remove(Worker&, const RelayTarget&, std::string group_id, std::string_view) override {
    call("mls_remove", group_id);
  }

 private:
  // An empty id leaves out the separating space too: ("leave", "g1") gives "leave g1", while
  // ("sync", "") gives "sync". A caller that passes an empty group id to `leave` is likewise
  // logged as plain "leave", so expected entries must be compared in exactly this form.
  void call(std::string_view operation, std::string_view group_id) {
    calls.push_back(group_id.empty() ? std::string(operation)
                                     : std::string(operation) + " " + std::string(group_id));
  }
  // Logs before it checks `refusal`, so a refused operation still appears in `calls`. An entry
  // there proves the attempt, not the success.
  base::Result<void, Error> answer(std::string_view operation, std::string_view group_id) {
    call(operation, group_id);
    if (refusal) return base::fail(*refusal);
    return base::ok();
  }
};

}  // namespace messenger_app::face::testing
