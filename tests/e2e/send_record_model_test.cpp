// The send record under random use: seeded sequences of sends of texts, files, texts and files
// to A's group with B and texts to A's MLS group with B, retries, deletions, restarts of the
// sender's worker, relay refusals and the relay's return, and delivery receipts, on real workers
// over a real relay process, with A behind a front that refuses every request while the relay
// is "down". After every step the invariants hold: B holds each message (a text by its words, a
// file by its name) at most once; nothing deleted before a relay took it ever reaches B or
// comes back to A; A's one-to-one and MLS rows are "Sending" or "WaitingForNetwork" exactly
// while its journal holds the send; a group row is journalled while it is either or has copies
// kept, and never without its row.
// At the end, with the relay back, B holds every message that was not deleted before a relay
// took it. The seed of each run is printed; TAVRIN_SEND_MODEL_SEED runs that one seed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/encoding.h"
#include "forwarding_relay.h"
#include "json/codec.h"
#include "messenger_app/group_membership/owner_snapshots.h"
#include "messenger_app/group_membership/snapshots.h"
#include "messenger_app/groups/group_state.h"
#include "messenger_app/groups/kept_copies.h"
#include "messenger_app/media/outgoing_staging.h"
#include "messenger_app/messaging/blinding_key.h"
#include "messenger_app/mls/app_messages.h"
#include "messenger_app/worker/send_record.h"
#include "messenger_store/accepted_sends.h"
#include "messenger_store/account_keys.h"
#include "messenger_store/chats.h"
#include "messenger_store/groups.h"
#include "messenger_store/kv.h"
#include "worker_profile.h"

namespace e2e {
namespace {

namespace messaging = messenger_app::messaging;
namespace routing = messenger_app::swarm_routing;
namespace runtime = messenger_app::runtime;
namespace store = messenger_store;
using runtime::send_record::Deletion;
using namespace std::chrono_literals;

namespace groups = messenger_app::groups;

constexpr std::string_view kChat = "chat-bob";
constexpr std::string_view kGroup = "g-model";
constexpr size_t kSteps = 24;

std::string group_chat() { return groups::group_chat_id(kGroup); }

// What the sender's store shows in one read transaction: each row's status, the ids its
// journal holds, and the group's copies kept to go again.
struct Snapshot {
  std::map<std::string, std::string> status;        // message id -> row status
  std::map<std::string, std::string> group_status;  // the same for the group's rows
  std::map<std::string, std::string> mls_status;    // and for the MLS group's
  std::set<std::string> journalled;
  std::map<std::string, size_t> kept;  // message id -> copies kept
};

Snapshot snapshot(Profile& alice, std::string_view mls_chat) {
  Snapshot out;
  store::EncryptedDb& db = alice.db();
  MUST(db.connection().execute("BEGIN"));
  for (const auto& row : MUST(store::list_chat_messages(db, mls_chat)))
    if (row.direction == "out") out.mls_status[row.message_id] = row.status;
  for (const auto& row : MUST(store::list_chat_messages(db, kChat)))
    if (row.direction == "out") out.status[row.message_id] = row.status;
  for (const auto& row : MUST(store::list_chat_messages(db, group_chat())))
    if (row.direction == "out") out.group_status[row.message_id] = row.status;
  for (const auto& [key, value] :
       MUST(store::blobs_with_prefix(db, "group_copy_kept:" + std::string(kGroup) + ":")))
    ++out.kept[MUST(wire_json::from_json<groups::KeptCopy>(value)).message_id];
  for (const base::Bytes& sealed : MUST(store::accepted_sends(db))) {
    auto opened = MUST(messaging::decrypt_history(alice.history_key(), sealed));
    out.journalled.insert(
        MUST(wire_json::from_json<runtime::AcceptedSend>(opened.view())).message_id);
  }
  MUST(db.connection().execute("COMMIT"));
  return out;
}

bool pending(std::string_view status) {
  return status == store::kStatusSending || status == store::kStatusWaitingForNetwork;
}
bool left(std::string_view status) {
  return status == store::kStatusAcceptedByRelay || status == store::kStatusDegraded ||
         status == store::kStatusAcked;
}

// The texts B received, in one-to-one chats and the groups, and the names of the files, each as
// often as it came.
std::multiset<std::string> received(Profile& bob, const std::string& mls_chat) {
  std::multiset<std::string> texts;
  std::set<std::string> chats = {group_chat(), mls_chat};
  for (const auto& thread : MUST(store::list_chat_threads(bob.db()))) chats.insert(thread.chat_id);
  for (const std::string& chat : chats)
    for (const auto& row : MUST(store::list_chat_messages(bob.db(), chat)))
      if (row.direction == "in") {
        auto body = MUST(messaging::decrypt_history(bob.history_key(), row.encrypted_body_blob));
        // A file that came in reads "[attachment: <name> → <where it is kept>]".
        const std::string_view text = base::as_text(body.view());
        constexpr std::string_view kFile = "[attachment: ";
        if (text.starts_with(kFile) && text.find(" → ") != std::string_view::npos) {
          texts.emplace(text.substr(kFile.size(), text.find(" → ") - kFile.size()));
        } else {
          texts.emplace(text);
        }
      }
  return texts;
}

class SendRecordModel : public WorkersTalk {
 protected:
  // A's attempts go through the front; B reads the relay itself.
  void SetUp() override {
    WorkersTalk::SetUp();
    front_.emplace(relay_->base,
                   ForwardingRelay::Hooks{.answer_here = [this](const ForwardingRelay::Request&)
                                              -> std::optional<ForwardingRelay::Answer> {
                     if (down_) return ForwardingRelay::Answer{503, ""};
                     return std::nullopt;
                   }});
  }

  // No pause before a send, and retries within a fraction of a second.
  static runtime::ArmSettings quick() {
    return {.jitter = {.random = [] { return std::optional<uint64_t>(0); },
                       .sleep = [](std::chrono::milliseconds) {}},
            .send_retry = {.first = 40ms, .longest = 160ms}};
  }

  void run_seed(uint32_t seed);
  // Alice's group with Bob, formed as the desktop forms one: her edit sent by a rekey, then
  // Bob's sync taking the invite, his acceptance, and a sync that takes her sender key.
  void form_group(Profile& alice, Profile& bob);
  // Alice's MLS group with Bob, formed through their workers: her invitation, his key package,
  // her Welcome. Its chat.
  std::string form_mls_group(Profile& alice, Profile& bob);

  std::optional<ForwardingRelay> front_;
  std::atomic<bool> down_{false};
};

// The sender's side of one run: what was sent and what became of it.
struct Model {
  std::vector<std::string> ids;
  std::map<std::string, std::string> text_of;
  std::set<std::string> deleted_unsent;  // deleted while no relay had taken it
  std::set<std::string> deleted;         // deleted in any state
  std::map<std::string, int> steps;      // what the run did, for its closing line
  std::string mls_chat;                  // A's MLS group with B
};

// B's sync of his groups, which also reads what A sent to the group.
void group_sync(Profile& bob) {
  bob.worker().group_sync(
      bob.target(), bob.mailbox(),
      base::SecretBytes(MUST(store::get_blob(bob.db(), messenger_store::kOwnerTokenKey))));
  auto synced = bob.wait_for([](const runtime::UiEvent& event) {
    const auto* count = std::get_if<runtime::events::SyncCount>(&event.kind);
    return count && count->chat_id == "groups";
  });
  EXPECT_TRUE(synced) << "B's group sync";
}

void SendRecordModel::form_group(Profile& alice, Profile& bob) {
  MUST(store::put_blob(alice.db(), groups::keys::contact_mailbox("bob"),
                       base::as_bytes(bob.mailbox())));
  MUST(store::create_group(alice.db(), kGroup, "Клуб", "me", 1'700'000'000'000));
  MUST(store::add_group_member(alice.db(), kGroup, "me", alice.mailbox(), "owner"));
  MUST(groups::removal::edit_group(alice.db(), kGroup, alice.mailbox(),
                                   groups::removal::AddMember{"bob", bob.mailbox()}));
  alice.worker().group_rekey(alice.target(), std::string(kGroup), alice.mailbox());
  auto rekeyed = alice.wait_for([](const runtime::UiEvent& event) {
    return std::holds_alternative<runtime::events::SyncCount>(event.kind);
  });
  ASSERT_TRUE(rekeyed);
  EXPECT_EQ(std::get<runtime::events::SyncCount>(rekeyed->kind).count, 1u) << "Bob has the key";
  group_sync(bob);
  ASSERT_TRUE(MUST(groups::accept_group_invite_local(bob.db(), kGroup, bob.mailbox())));
  group_sync(bob);
}

std::string SendRecordModel::form_mls_group(Profile& alice, Profile& bob) {
  const std::vector<std::string> members = {"bob:" + bob.mailbox()};
  alice.worker().mls_create(alice.target(), "Команда", members);
  auto created = alice.wait_for([](const runtime::UiEvent& event) {
    const auto* count = std::get_if<runtime::events::SyncCount>(&event.kind);
    return count && count->chat_id.starts_with("mls:");
  });
  if (!created) {
    ADD_FAILURE() << "the MLS group was not made";
    return {};
  }
  // A sync sends what the MLS outbox holds after its poll: Bob answers the invitation with his
  // key package, Alice adds him and sends the Welcome, Bob joins.
  for (Profile* side : {&bob, &bob, &alice, &alice, &bob}) side->sync_all();
  const std::string chat = std::get<runtime::events::SyncCount>(created->kind).chat_id;
  EXPECT_TRUE(messenger_app::mls::mls_group_epoch(bob.db(), chat.substr(4))) << "Bob joined";
  return chat;
}

void check(Profile& alice, Profile& bob, const Model& model) {
  const Snapshot shown = snapshot(alice, model.mls_chat);
  for (const auto& [id, status] : shown.group_status) {
    const bool kept = shown.kept.contains(id);
    if (pending(status) || kept) {
      EXPECT_TRUE(shown.journalled.contains(id)) << id << " is " << status << " unjournalled";
    } else {
      EXPECT_FALSE(shown.journalled.contains(id)) << id << " is " << status << " yet journalled";
    }
  }
  for (const auto& [id, copies] : shown.kept)
    EXPECT_TRUE(shown.group_status.contains(id)) << id << " keeps copies without its row";
  // B is the MLS group's one other member: a row that left is settled.
  for (const auto& [id, status] : shown.mls_status)
    EXPECT_EQ(pending(status), shown.journalled.contains(id))
        << "MLS " << id << " is " << status << (shown.journalled.contains(id) ? " and" : " but not")
        << " journalled";
  for (const auto& [id, status] : shown.status) {
    EXPECT_EQ(pending(status), shown.journalled.contains(id))
        << id << " is " << status << (shown.journalled.contains(id) ? " and" : " but not")
        << " journalled";
    EXPECT_FALSE(model.deleted.contains(id)) << id << " was deleted and came back as " << status;
  }
  for (const std::string& id : shown.journalled)
    EXPECT_TRUE(shown.status.contains(id) || shown.group_status.contains(id) ||
                shown.mls_status.contains(id))
        << id << " is journalled without its row";
  const auto got = received(bob, model.mls_chat);
  for (const std::string& id : model.ids) {
    const std::string& text = model.text_of.at(id);
    EXPECT_LE(got.count(text), 1u) << id << " reached B more than once";
    if (model.deleted_unsent.contains(id)) {
      EXPECT_EQ(got.count(text), 0u) << id << " was deleted before a relay took it, and sent";
    }
  }
}

// Until A shows no attempt under way, at most `limit`.
void settle(Profile& alice, const Model& model, std::chrono::milliseconds limit = 10s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  const auto sending = [](const auto& entry) { return entry.second == store::kStatusSending; };
  while (std::chrono::steady_clock::now() < until) {
    const Snapshot shown = snapshot(alice, model.mls_chat);
    if (std::ranges::none_of(shown.status, sending) &&
        std::ranges::none_of(shown.group_status, sending) &&
        std::ranges::none_of(shown.mls_status, sending))
      return;
    std::this_thread::sleep_for(20ms);
  }
}

void SendRecordModel::run_seed(uint32_t seed) {
  std::cerr << "send record model: seed " << seed << "\n";
  SCOPED_TRACE("seed " + std::to_string(seed));
  down_ = false;
  auto bob = person("mb-bob-" + std::to_string(seed));
  Profile alice("mb-alice-" + std::to_string(seed));
  // Listed under the relay's own key, which signs the receipts of a file's pieces.
  auto front = routing::testing::endpoint("front", front_->base());
  const auto relay = MUST(messenger_relay_client::RelayClient::with_transport(
      relay_->base, messenger_relay_client::TransportConfig::direct()));
  front.relay_pubkey = MUST(base::from_hex(*MUST(relay.relay_info()).relay_pubkey));
  alice.use({front}, front_->base());
  alice.start(quick());
  alice.publish();
  alice.contact("bob", std::string(kChat));

  Model model;
  std::mt19937 random(seed);
  // A text, or now and then a file, which B tells by its name, or a text or a file to the
  // group.
  enum class Kind { Text, File, Group, GroupFile, Mls };
  auto send_new = [&](Kind kind) {
    const std::string id = "m" + std::to_string(model.ids.size());
    model.ids.push_back(id);
    const auto picked_file = [&] {
      model.text_of[id] = "file-" + id + "-" + std::to_string(seed) + ".bin";
      const std::filesystem::path picked = alice.dir() / model.text_of[id];
      std::ofstream(picked, std::ios::binary)
          << std::string(3000 + random() % 3000, char('a' + random() % 26));
      return runtime::OutgoingFile(MUST(messenger_app::media::stage_outgoing_copy(picked)));
    };
    if (kind == Kind::GroupFile) {
      ASSERT_EQ(alice.worker().group_send_file(alice.target(), std::string(kGroup), alice.mailbox(),
                                               id, picked_file()),
                std::nullopt);
      return;
    }
    if (kind == Kind::Group) {
      model.text_of[id] = "group text " + id + " of seed " + std::to_string(seed);
      ASSERT_EQ(alice.worker().group_send(alice.target(), std::string(kGroup), alice.mailbox(), id,
                                          model.text_of[id]),
                std::nullopt);
      return;
    }
    if (kind == Kind::Mls) {
      model.text_of[id] = "MLS text " + id + " of seed " + std::to_string(seed);
      ASSERT_EQ(
          alice.worker().mls_send(alice.target(), model.mls_chat.substr(4), id, model.text_of[id]),
          std::nullopt);
      return;
    }
    if (kind == Kind::Text) {
      model.text_of[id] = "text " + id + " of seed " + std::to_string(seed);
      ASSERT_EQ(alice.send("bob", bob->mailbox(), kChat, id, model.text_of[id]), std::nullopt);
      return;
    }
    ASSERT_EQ(
        alice.worker().send_file(front_->base(), messenger_relay_client::TransportConfig::direct(),
                                 "bob", bob->mailbox(), alice.mailbox(), kChat, id, picked_file()),
        std::nullopt);
  };
  // B meets A: the first message, the request taken.
  ASSERT_NO_FATAL_FAILURE(send_new(Kind::Text));
  ASSERT_TRUE(alice.next<runtime::events::SendStatus>());  // with the card that names A
  bob->sync_all();
  const auto [request, bob_chat] = bob->request_from(alice.mailbox());
  bob->worker().accept_contact(request);
  ASSERT_NO_FATAL_FAILURE(form_group(alice, *bob));
  model.mls_chat = form_mls_group(alice, *bob);
  ASSERT_FALSE(model.mls_chat.empty());

  auto pick = [&](auto wanted) -> std::optional<std::string> {
    const Snapshot shown = snapshot(alice, model.mls_chat);
    std::vector<std::string> found;
    for (const auto& [id, status] : shown.status)
      if (wanted(status)) found.push_back(id);
    if (found.empty()) return std::nullopt;
    return found[random() % found.size()];
  };
  size_t replies = 0;
  for (size_t step = 0; step < kSteps && !HasFailure(); ++step) {
    const uint32_t what = random() % 10;
    if (what < 3) {
      const uint32_t kind = random() % 5;
      const Kind chosen = kind == 0   ? Kind::File
                          : kind == 1 ? Kind::Group
                          : kind == 2 ? Kind::GroupFile
                          : kind == 3 ? Kind::Text
                                      : Kind::Mls;
      ++model.steps[chosen == Kind::File        ? "send file"
                    : chosen == Kind::Group     ? "send to group"
                    : chosen == Kind::GroupFile ? "send file to group"
                    : chosen == Kind::Mls       ? "send to MLS group"
                                                : "send"];
      ASSERT_NO_FATAL_FAILURE(send_new(chosen));
    } else if (what == 3) {
      if (auto id = pick([](std::string_view s) { return s == store::kStatusWaitingForNetwork; })) {
        ++model.steps["retry"];
        EXPECT_EQ(alice.worker().retry_msg(front_->base(),
                                           messenger_relay_client::TransportConfig::direct(), "bob",
                                           bob->mailbox(), alice.mailbox(), kChat, *id),
                  std::nullopt);
      }
    } else if (what < 6) {
      // Mostly a message no relay took, now and then one that left.
      const bool unsent = random() % 3 != 0;
      auto id = unsent
                    ? pick([](std::string_view s) { return s == store::kStatusWaitingForNetwork; })
                    : pick([](std::string_view s) { return left(s); });
      if (id) {
        auto deleted = alice.worker().delete_msg(*id);
        if (deleted) {
          ++model.steps[unsent ? "delete unsent" : "delete sent"];
          EXPECT_EQ(*deleted, unsent ? Deletion::NeverSent : Deletion::ThisDeviceOnly) << *id;
          model.deleted.insert(*id);
          if (*deleted == Deletion::NeverSent) model.deleted_unsent.insert(*id);
        } else {
          // Its attempt started meanwhile.
          EXPECT_EQ(deleted.error(), runtime::send_record::kRefusedInFlight) << *id;
        }
      }
    } else if (what == 6) {
      ++model.steps["restart"];
      alice.stop();
      alice.start(quick());
      alice.worker().resume_pending_sends(alice.target());
    } else if (what == 7) {
      ++model.steps["relay refuses"];
      down_ = true;
    } else if (what == 8) {
      ++model.steps["relay back"];
      down_ = false;
    } else {
      ++model.steps["receipt"];
      // B reads and answers, which carries a receipt; A reads it while the relay answers.
      bob->sync_all();
      ASSERT_EQ(
          bob->send(request, alice.mailbox(), bob_chat, "r" + std::to_string(replies++), "reply"),
          std::nullopt);
      if (!down_) alice.sync_all();
      group_sync(*bob);
    }
    settle(alice, model);
    check(alice, *bob, model);
    const Snapshot shown = snapshot(alice, model.mls_chat);
    const auto waits = [](const auto& entry) {
      return entry.second == store::kStatusWaitingForNetwork;
    };
    if (std::ranges::any_of(shown.status, waits)) ++model.steps["steps with a message waiting"];
    if (std::ranges::any_of(shown.group_status, waits))
      ++model.steps["steps with a group text waiting"];
    if (std::ranges::any_of(shown.mls_status, waits))
      ++model.steps["steps with an MLS text waiting"];
  }

  // The relay is back for good: whatever waits goes, and B reads it all.
  down_ = false;
  const auto until = std::chrono::steady_clock::now() + 30s;
  const auto pending_entry = [](const auto& entry) { return pending(entry.second); };
  while (std::chrono::steady_clock::now() < until) {
    const Snapshot shown = snapshot(alice, model.mls_chat);
    if (std::ranges::none_of(shown.status, pending_entry) &&
        std::ranges::none_of(shown.group_status, pending_entry) &&
        std::ranges::none_of(shown.mls_status, pending_entry) && shown.kept.empty())
      break;
    std::this_thread::sleep_for(20ms);
  }
  bob->sync_all();
  group_sync(*bob);
  check(alice, *bob, model);
  const auto got = received(*bob, model.mls_chat);
  for (const std::string& id : model.ids) {
    if (!model.deleted_unsent.contains(id)) {
      EXPECT_EQ(got.count(model.text_of.at(id)), 1u) << id << " never reached B";
    }
  }
  std::cerr << "send record model: seed " << seed << " did";
  for (const auto& [what, count] : model.steps) std::cerr << " " << what << " " << count << ",";
  std::cerr << " " << model.ids.size() << " messages\n";
}

TEST_F(SendRecordModel, EveryMessageReachesTheContactOnceUnlessDeletedBeforeARelayTookIt) {
  if (const char* chosen = std::getenv("TAVRIN_SEND_MODEL_SEED")) {
    run_seed(uint32_t(std::strtoul(chosen, nullptr, 10)));
    return;
  }
  for (uint32_t seed : {17u, 4242u, 90210u}) {
    run_seed(seed);
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace e2e
