// Groups end to end between real profiles over three real relays on loopback (TLS relays, whose
// receipts the files need, or plain ones that forward onion packets, for ghost mode and the
// long run): an owner, an admin and a member whose account has a second linked device, each
// device with an Olm account of its own, every one of them running the group jobs as the
// messaging worker would (the rekey, the distribution, the sends and the group sync with the
// poll's dispatch handlers).
// They form a group from invites, exchange texts and a file both ways, the admin's removal
// proposal is accepted by the owner, the removed member's devices learn of it from the snapshot
// that removed it (never from a later one that names who joined since) and store nothing of the
// next message.
// In ghost mode messages travel and are fetched along routes. With the second device offline
// for 60 messages the first still reads every new one, and a damaged control outbox of one
// group does not keep another group's messages away.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "json/codec.h"
#include "messenger_app/delivery/swarm_clients.h"
#include "messenger_app/group_membership/former_members.h"
#include "messenger_app/group_membership/member_removal.h"
#include "messenger_app/group_membership/owner_snapshots.h"
#include "messenger_app/group_membership/pending_invites.h"
#include "messenger_app/group_membership/snapshots.h"
#include "messenger_app/group_traffic/group_jobs.h"
#include "messenger_app/groups/group_state.h"
#include "messenger_app/inbound_handlers/poll_handlers.h"
#include "messenger_app/messaging/blinding_key.h"
#include "messenger_app/messaging/own_identity.h"
#include "messenger_app/messaging/peer_wrap_key.h"
#include "messenger_app/publication/key_publication.h"
#include "messenger_app/registration/account_devices.h"
#include "messenger_app/registration/contact_devices.h"
#include "messenger_app/registration/device_identity.h"
#include "messenger_app/registration/identity_root.h"
#include "messenger_app/swarm_routing/swarm_sources.h"
#include "messenger_app/swarm_routing/testing/relay_lists.h"
#include "messenger_app/testing/outbound_fixture.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_app/testing/send_outcome.h"
#include "messenger_app/worker/production_services.h"
#include "messenger_registration/device_list.h"
#include "messenger_relay_client/relay_client.h"
#include "messenger_store/account_keys.h"
#include "messenger_store/chats.h"
#include "messenger_store/groups.h"
#include "messenger_store/kv.h"
#include "relay_process.h"
#include "relay_swarm.h"
#include "silent_relay.h"

namespace e2e {
namespace {

namespace groups = messenger_app::groups;
namespace messaging = messenger_app::messaging;
namespace registration = messenger_app::registration;
namespace routing = messenger_app::swarm_routing;
namespace rc = messenger_relay_client;
namespace store = messenger_store;
using messaging::ChatStatus;

constexpr std::string_view kGroup = "g-club";

using messenger_app::testing::outcome;

// One device of a person: a real profile that runs the group jobs on its own store.
class Device : public messenger_app::testing::SenderProfile {
 public:
  Device(std::string id, std::string mailbox) : id(std::move(id)), mailbox(std::move(mailbox)) {
    blob("my_mailbox", this->mailbox);
  }

  groups::GroupJob job() {
    return {.db = db(),
            .history_key = history_key(),
            .transport = transport,
            .attachments_dir = dir() / "media"};
  }
  messaging::Result<groups::GroupSyncOutcome> sync() {
    return groups::cached_group_sync(job(), handlers_, mailbox, owner_token());
  }
  // The sync's stored count, failing the test on an error; the rows it wrote in `wrote`.
  size_t synced() {
    auto done = sync();
    EXPECT_TRUE(done) << id << ": " << messaging::debug(done.error());
    wrote = done ? done->rows : std::vector<messaging::StoredRow>{};
    return done ? done->stored : 0;
  }
  // The group's rows, newest last, as the stored rows name them.
  std::vector<messaging::StoredRow> group_rows() {
    std::vector<messaging::StoredRow> rows;
    const std::string chat = groups::group_chat_id(kGroup);
    for (const auto& row : MUST(store::list_chat_messages(db(), chat)))
      rows.push_back({chat, row.message_id});
    return rows;
  }
  std::vector<messaging::StoredRow> wrote;
  messaging::Result<ChatStatus> send(std::string_view message_id, std::string_view text,
                                     std::string_view group = kGroup) {
    return groups::cached_group_send(job(), group, mailbox, message_id, text);
  }
  base::Bytes owner_token() {
    return store::get_blob(db(), messenger_store::kOwnerTokenKey).value();
  }

  // The prekey header this device lists, its envelope key attached; the account keeps it.
  base::Bytes listed_header() {
    auto account = MUST(messaging::load_or_create_own_account(db(), messaging::kPrimarySlot));
    auto publication = MUST(account.build_publication(1, 1));
    MUST(messaging::attach_own_wrap_key(db(), account, messaging::kPrimarySlot, publication));
    MUST(messaging::store_own_account(db(), messaging::kPrimarySlot, account));
    return publication.header_blob();
  }
  messenger_crypto::IdentityPublicKey identity() {
    return MUST(messaging::load_or_create_own_account(db(), messaging::kPrimarySlot)).public_key();
  }
  messenger_crypto::envelope_wrap::WrapPublicKey wrap_key() {
    return MUST(messaging::load_or_create_wrap_secret(db(), messaging::kPrimarySlot)).public_key();
  }

  // "direction text" of the group chat's rows, oldest first.
  std::vector<std::string> texts(std::string_view group = kGroup) {
    std::vector<std::string> out;
    for (const auto& row : MUST(store::list_chat_messages(db(), groups::group_chat_id(group))))
      out.push_back(row.direction + " " + history_text(row.encrypted_body_blob));
    return out;
  }

  std::string id;
  std::string mailbox;
  rc::TransportConfig transport;

 private:
  messaging::InboundHandlers handlers_ = messaging::poll_handlers();
};

class GroupsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto endpoints = start_relays();
    for (Device* d : devices())
      ASSERT_TRUE(
          routing::store_chain_swarm(d->db(), routing::testing::fresh_chain_swarm(endpoints)));
    clients_ = messaging::swarm_clients_and_keys(owner_.db(), owner_.mailbox, {}).clients;
    ASSERT_EQ(clients_.size(), 3u);
    // The single-device people publish their bundles; the member's devices are listed instead.
    for (Device* d : {&owner_, &admin_}) {
      auto published = messaging::cached_publish(d->db(), {}, d->mailbox);
      ASSERT_TRUE(published) << messaging::debug(published.error());
    }
    const base::Bytes member_token = base::to_bytes(std::string_view("the member's owner token"));
    for (const auto& client : clients_) register_mailbox(client, member1_.mailbox, member_token);
    list_member_devices(member_token);

    for (Device* d : devices()) {
      for (Device* single : {&owner_, &admin_})
        if (d != single) knows_single(*d, *single);
      if (d != &member1_ && d != &member2_) knows_member(*d);
    }
  }

  std::vector<Device*> devices() { return {&owner_, &admin_, &member1_, &member2_}; }

  // Three TLS relays whose keys sign the storage receipts of files.
  virtual std::vector<routing::testing::RelayEndpoint> start_relays() {
    tls_relays_ = std::make_unique<RelaySwarm>(3);
    return tls_relays_->endpoints();
  }

  // The member's account: one seed, two devices, both in the list each device keeps.
  void list_member_devices(const base::Bytes& token) {
    for (Device* d : {&member1_, &member2_}) {
      d->blob("identity_seed", std::string(32, '\x4d'));
      messenger_app::testing::put(d->db(), messenger_store::kOwnerTokenKey, token);
    }
    auto& db = member1_.db();
    auto list = MUST(registration::local_device_list(db));
    const auto account = MUST(registration::account_identity_seedless(db));
    for (Device* d : {&member1_, &member2_}) {
      const auto key = MUST(registration::device_pubkey(d->db()));
      MUST(list.add_device(account, {.device_pubkey = base::Bytes(key.begin(), key.end()),
                                     .platform = "linux",
                                     .label = d->id,
                                     .added_at = 1'700'000'000,
                                     .prekey_bundle = d->listed_header()}));
    }
    member_list_ = list;
    for (Device* d : {&member1_, &member2_}) MUST(registration::save_device_list(d->db(), list));
  }

  void knows_single(Device& d, Device& other) {
    d.contact(other.id, "Trusted", wire_json::to_json(other.identity()));
    d.blob(groups::keys::contact_mailbox(other.id), other.mailbox);
    MUST(messaging::put_peer_wrap_key(d.db(), other.id, other.wrap_key()));
  }
  void knows_member(Device& d) {
    d.contact("m", "Trusted", wire_json::to_json(member1_.identity()));
    d.blob(groups::keys::contact_mailbox("m"), member1_.mailbox);
    messenger_app::testing::put(d.db(), registration::contact_account_pubkey_key("m"),
                                member_list_.account_pubkey);
    d.blob(registration::contact_device_list_key("m"), wire_json::to_json(member_list_));
    // Fetched just now: the sends take it from the cache.
    d.blob(registration::contact_device_list_time_key("m"), std::to_string(std::time(nullptr)));
  }

  // The owner's group with the admin and the member invited: each device takes the invite from
  // its sync, accepts it and distributes its own chain; then everybody syncs the chains in.
  void form_group() {
    auto& db = owner_.db();
    MUST(store::create_group(db, kGroup, "Клуб", owner_.id, 1'700'000'000'000));
    MUST(store::add_group_member(db, kGroup, owner_.id, owner_.mailbox, "owner"));
    // One change at a time: each is sent (the rekey job) before the next.
    const groups::removal::GroupEdit edits[] = {
        groups::removal::AddMember{admin_.id, admin_.mailbox},
        groups::removal::AddMember{"m", member1_.mailbox},
        groups::removal::SetRole{admin_.id, "admin"}};
    for (const auto& edit : edits) {
      auto edited = groups::removal::edit_group(db, kGroup, owner_.mailbox, edit);
      ASSERT_TRUE(edited) << messaging::debug(edited.error());
      auto rekeyed = groups::cached_group_admin_rekey(owner_.job(), kGroup, owner_.mailbox);
      ASSERT_TRUE(rekeyed) << messaging::debug(rekeyed.error());
      EXPECT_FALSE(MUST(groups::removal::pending(db, kGroup))) << "the snapshot reached everyone";
    }
    for (Device* d : {&admin_, &member1_, &member2_}) {
      SCOPED_TRACE(d->id);
      EXPECT_EQ(d->synced(), 0u);
      ASSERT_TRUE(MUST(groups::accept_group_invite_local(d->db(), kGroup, d->mailbox)))
          << "the snapshot came as an invite";
      auto distributed = groups::cached_group_distribute(d->job(), kGroup, d->mailbox);
      ASSERT_TRUE(distributed) << messaging::debug(distributed.error());
    }
    for (Device* d : devices()) EXPECT_EQ(d->synced(), 0u) << d->id;
  }

  messaging::Result<ChatStatus> send_file(Device& from, std::string_view id, std::string_view name,
                                          std::string_view content) {
    const std::filesystem::path path = from.dir() / name;
    std::ofstream(path) << content;
    return groups::cached_group_send_attachment(from.job(), kGroup, from.mailbox, id,
                                                path.string());
  }

  std::unique_ptr<RelaySwarm> tls_relays_;
  std::vector<rc::RelayClient> clients_;
  Device owner_{"o", "mb-owner"};
  Device admin_{"a", "mb-admin"};
  Device member1_{"m", "mb-member"};
  Device member2_{"m", "mb-member"};
  messenger_registration::device_list::DeviceList member_list_;
};

TEST_F(GroupsEndToEnd, TextsBothWaysThenTheAdminsRemovalAndTheRemovedMemberStoresNothing) {
  form_group();
  ASSERT_EQ(outcome(owner_.send("m-1", "всем привет")), "Degraded");
  for (Device* d : {&admin_, &member1_, &member2_}) {
    EXPECT_EQ(d->synced(), 1u) << d->id;
    EXPECT_EQ(d->texts(), std::vector<std::string>{"in всем привет"}) << d->id;
    EXPECT_EQ(d->wrote, d->group_rows()) << d->id;
  }
  ASSERT_EQ(outcome(member1_.send("m-2", "и тебе")), "Degraded");
  EXPECT_EQ(owner_.synced(), 1u);
  EXPECT_EQ(admin_.synced(), 1u);
  EXPECT_EQ(member2_.synced(), 1u) << "the own other device reads it too";
  EXPECT_EQ(owner_.texts(), (std::vector<std::string>{"out всем привет", "in и тебе"}));
  EXPECT_EQ(member2_.texts(), (std::vector<std::string>{"in всем привет", "in и тебе"}));
  EXPECT_EQ(MUST(store::read_blob(owner_.db(), groups::group_author_key("m-2"))), std::nullopt)
      << "received rows are named by their envelope ids";

  // A file each way: stored on the sender's blob relays, fetched by the receivers' syncs.
  ASSERT_EQ(outcome(send_file(owner_, "f-1", "plan.txt", "план на субботу")), "Degraded");
  EXPECT_EQ(admin_.synced(), 1u);
  EXPECT_TRUE(admin_.texts().back().starts_with("in [attachment: plan.txt → "))
      << admin_.texts().back();
  ASSERT_EQ(outcome(send_file(member1_, "f-2", "reply.txt", "согласен")), "Degraded");
  EXPECT_EQ(owner_.synced(), 1u);
  EXPECT_TRUE(owner_.texts().back().starts_with("in [attachment: reply.txt → "))
      << owner_.texts().back();
  EXPECT_EQ(member1_.synced(), 1u);
  EXPECT_EQ(member2_.synced(), 2u);
  EXPECT_EQ(admin_.synced(), 1u);

  // The admin proposes to remove the member, whom the owner cannot reach for now; the owner's
  // sync accepts it and the next snapshot and chain leave the member out.
  MUST(store::set_crypto_contact_trust(owner_.db(), "m", store::kTrustBlocked, false));
  ASSERT_TRUE(
      MUST(groups::removal::request_member_removal(admin_.db(), kGroup, admin_.mailbox, "m")));
  EXPECT_EQ(admin_.synced(), 0u) << "the proposal leaves with the sync";
  EXPECT_EQ(owner_.synced(), 0u) << "the proposal is a control, not a message";
  EXPECT_EQ(owner_.synced(), 0u) << "the next sync sends the new snapshot and chain";
  EXPECT_EQ(admin_.synced(), 0u);
  auto member_ids = [](Device& d) {
    std::vector<std::string> ids;
    for (const auto& row : MUST(store::list_group_members(d.db(), kGroup)))
      ids.push_back(row.member_id);
    return ids;
  };
  EXPECT_EQ(member_ids(admin_), (std::vector<std::string>{"a", "o"}));
  EXPECT_EQ(MUST(groups::removal::former_members(owner_.db(), kGroup)).untold,
            std::set<std::string>{member1_.mailbox});
  // Someone joins once the member can be reached again. The removed member learns of its
  // removal from the snapshot that left it out, on both its devices, never from the one that
  // names the newcomer; the owner notes that it has it, and every device keeps it as a former
  // member.
  MUST(store::set_crypto_contact_trust(owner_.db(), "m", store::kTrustVerified, false));
  Device newcomer{"n", "mb-newcomer"};
  knows_single(owner_, newcomer);
  auto added = groups::removal::edit_group(owner_.db(), kGroup, owner_.mailbox,
                                           groups::removal::AddMember{"n", "mb-newcomer"});
  ASSERT_TRUE(added) << messaging::debug(added.error());
  auto rekeyed = groups::cached_group_admin_rekey(owner_.job(), kGroup, owner_.mailbox);
  ASSERT_TRUE(rekeyed) << messaging::debug(rekeyed.error());
  for (Device* d : {&member1_, &member2_}) {
    EXPECT_EQ(d->synced(), 0u) << d->id;
    EXPECT_EQ(member_ids(*d), (std::vector<std::string>{"a", "o"})) << d->id;
  }
  const auto former = MUST(groups::removal::former_members(owner_.db(), kGroup));
  ASSERT_EQ(former.members.size(), 1u);
  EXPECT_EQ(former.members[0].member_id, "m");
  EXPECT_TRUE(former.untold.empty()) << "the member has the snapshot";
  EXPECT_EQ(MUST(groups::removal::former_members(admin_.db(), kGroup)).members, former.members);
  EXPECT_TRUE(MUST(groups::removal::former_members(member1_.db(), kGroup)).members.empty())
      << "a removed member keeps no record of itself";

  ASSERT_EQ(outcome(owner_.send("m-3", "без него")), "Degraded");
  EXPECT_EQ(admin_.synced(), 1u);
  EXPECT_EQ(admin_.texts().back(), "in без него");
  EXPECT_EQ(member1_.synced(), 0u);
  EXPECT_EQ(member1_.texts().size(), 4u) << "nothing of the message after the removal";
}

// The same people over three plain relays that forward onion packets to each other.
class PlainRelayGroups : public GroupsEndToEnd {
 protected:
  std::vector<routing::testing::RelayEndpoint> start_relays() override {
    std::vector<routing::testing::RelayEndpoint> endpoints;
    for (size_t i = 0; i < 3; ++i) {
      auto relay = start_plain_relay({{"TAVRIN_RELAY_FORWARD_ALLOW_LOOPBACK", "1"}});
      EXPECT_TRUE(relay);
      if (!relay) break;
      endpoints.push_back(routing::testing::endpoint("relay" + std::to_string(i), relay->base));
      plain_relays_.push_back(std::move(*relay));
    }
    return endpoints;
  }
  std::vector<PlainRelay> plain_relays_;
};

TEST_F(PlainRelayGroups, InGhostModeAMessageTravelsAndIsFetchedAlongRoutesOnePageASync) {
  form_group();
  owner_.transport.onion_only = true;
  admin_.transport.onion_only = true;
  ASSERT_EQ(outcome(owner_.send("g-1", "по тропе")), "Degraded");
  ASSERT_EQ(outcome(owner_.send("g-2", "и ещё")), "Degraded");
  size_t read = 0;
  std::vector<messaging::StoredRow> wrote;
  for (int round = 0; round < 4 && read < 2; ++round) {
    read += admin_.synced();
    wrote.insert(wrote.end(), admin_.wrote.begin(), admin_.wrote.end());
  }
  EXPECT_EQ(read, 2u) << "each copy sits at its route's terminal; one page per sync";
  EXPECT_EQ(admin_.texts(), (std::vector<std::string>{"in по тропе", "in и ещё"}));
  EXPECT_EQ(wrote, admin_.group_rows());
}

TEST_F(PlainRelayGroups,
       TheFirstDeviceReadsEveryNewMessageWhileTheSecondIsOfflineAndPastADamagedGroup) {
  form_group();
  // The second device stays offline: its 60 copies wait in the shared mailbox, and the first
  // device's sync pages past them.
  for (int i = 0; i < 60; ++i)
    ASSERT_EQ(outcome(owner_.send("b-" + std::to_string(i), "№" + std::to_string(i))), "Degraded");
  EXPECT_EQ(member1_.synced(), 60u);
  EXPECT_EQ(member1_.texts().size(), 60u);
  EXPECT_EQ(member1_.texts().back(), "in №59");

  // A damaged control outbox of another group is reported and keeps nothing away.
  MUST(store::create_group(member1_.db(), "g-other", "другая", owner_.id, 1));
  member1_.blob(groups::keys::control_outbox("g-other"), "{not a control");
  ASSERT_EQ(outcome(owner_.send("b-60", "и ещё одно")), "Degraded");
  auto synced = member1_.sync();
  ASSERT_TRUE(synced) << messaging::debug(synced.error());
  EXPECT_EQ(synced->stored, 1u) << "behind the 60 copies the first device cannot read";
  EXPECT_EQ(synced->upkeep_failures, std::vector<std::string>{"g-other: Store"});
  EXPECT_EQ(member1_.texts().back(), "in и ещё одно");
  // The program's worker service hands the failure on with its count, for the sync's event.
  const std::filesystem::path media = member1_.dir() / "media";
  const base::Bytes token = member1_.owner_token();
  auto reported = messenger_app::runtime::production_worker_services()->groups->sync(
      {.db = member1_.db(),
       .history_key = member1_.history_key(),
       .attachments_dir = media,
       .relay = "",
       .transport = member1_.transport},
      member1_.mailbox, token);
  ASSERT_TRUE(reported) << messaging::debug(reported.error());
  EXPECT_EQ(reported->stored, 0u);
  EXPECT_EQ(reported->upkeep_failures, std::vector<std::string>{"g-other: Store"});

  // Back online, the second device reads them all.
  size_t read = 0;
  for (int round = 0; round < 3; ++round) read += member2_.synced();
  EXPECT_EQ(read, 61u) << "at most four pages of fifty per relay and sync";
}

// A relay of the member's swarm cut off behind a path that still accepts: the sync asks the
// swarm's relays for their first pages side by side and leaves that one after the transport's
// hedge, well before its stall would end the request, and reads the message from the others.
TEST_F(PlainRelayGroups, ARelayCutOffCostsTheSyncTheHedgeNotTheStall) {
  form_group();
  ASSERT_EQ(outcome(owner_.send("c-1", "мимо обрыва")), "Degraded");
  SilentRelay cut;
  std::vector<routing::testing::RelayEndpoint> endpoints;
  for (size_t i = 0; i < plain_relays_.size(); ++i)
    endpoints.push_back(
        routing::testing::endpoint("relay" + std::to_string(i), plain_relays_[i].base));
  endpoints.push_back(routing::testing::endpoint("cut", cut.base()));
  ASSERT_TRUE(
      routing::store_chain_swarm(admin_.db(), routing::testing::fresh_chain_swarm(endpoints)));

  EXPECT_EQ(admin_.synced(), 1u);
  EXPECT_EQ(admin_.texts().back(), "in мимо обрыва");
  const std::vector<SilentRelay::Held> held_for = cut.held();
  ASSERT_TRUE(std::ranges::any_of(held_for, [](const SilentRelay::Held& request) {
    return request.first.starts_with("POST /v1/mailbox/poll");
  })) << "the cut relay was never polled";
  const auto stall = rc::transport_timeouts({}).stall;
  for (const auto& [request, held] : held_for) EXPECT_LT(held, stall) << request;
}

}  // namespace
}  // namespace e2e
