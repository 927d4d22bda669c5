// The send record under random use: seeded sequences of sends of texts and files, retries,
// deletions, restarts of the sender's worker, relay refusals and the relay's return, and
// delivery receipts, on real workers over a real relay process, with A behind a front that
// refuses every request while the relay is "down". After every step the invariants hold: B
// holds each message (a text by its words, a file by its name) at most once;
// nothing deleted before a relay took it ever reaches B or comes back to A; A's row is
// "Sending" or "WaitingForNetwork" exactly while its journal holds the send. At the end, with
// the relay back, B holds every message that was not deleted before a relay took it. The seed
// of each run is printed; TAVRIN_SEND_MODEL_SEED runs that one seed.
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
#include "messenger_app/media/outgoing_staging.h"
#include "messenger_app/worker/send_record.h"
#include "messenger_store/accepted_sends.h"
#include "messenger_store/chats.h"
#include "worker_profile.h"

namespace e2e {
namespace {

namespace messaging = messenger_app::messaging;
namespace routing = messenger_app::swarm_routing;
namespace runtime = messenger_app::runtime;
namespace store = messenger_store;
using runtime::send_record::Deletion;
using namespace std::chrono_literals;

constexpr std::string_view kChat = "chat-bob";
constexpr size_t kSteps = 24;

// What the sender's store shows in one read transaction: each row's status and the ids its
// journal holds.
struct Snapshot {
  std::map<std::string, std::string> status;  // message id -> row status
  std::set<std::string> journalled;
};

Snapshot snapshot(Profile& alice) {
  Snapshot out;
  store::EncryptedDb& db = alice.db();
  MUST(db.connection().execute("BEGIN"));
  for (const auto& row : MUST(store::list_chat_messages(db, kChat)))
    if (row.direction == "out") out.status[row.message_id] = row.status;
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

// The texts B received, and the names of the files, each as often as it came.
std::multiset<std::string> received(Profile& bob) {
  std::multiset<std::string> texts;
  for (const auto& thread : MUST(store::list_chat_threads(bob.db())))
    for (const auto& row : MUST(store::list_chat_messages(bob.db(), thread.chat_id)))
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
};

void check(Profile& alice, Profile& bob, const Model& model) {
  const Snapshot shown = snapshot(alice);
  for (const auto& [id, status] : shown.status) {
    EXPECT_EQ(pending(status), shown.journalled.contains(id))
        << id << " is " << status << (shown.journalled.contains(id) ? " and" : " but not")
        << " journalled";
    EXPECT_FALSE(model.deleted.contains(id)) << id << " was deleted and came back as " << status;
  }
  for (const std::string& id : shown.journalled)
    EXPECT_TRUE(shown.status.contains(id)) << id << " is journalled without its row";
  const auto got = received(bob);
  for (const std::string& id : model.ids) {
    const std::string& text = model.text_of.at(id);
    EXPECT_LE(got.count(text), 1u) << id << " reached B more than once";
    if (model.deleted_unsent.contains(id)) {
      EXPECT_EQ(got.count(text), 0u) << id << " was deleted before a relay took it, and sent";
    }
  }
}

// Until A shows no attempt under way, at most `limit`.
void settle(Profile& alice, std::chrono::milliseconds limit = 10s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    const Snapshot shown = snapshot(alice);
    if (std::ranges::none_of(
            shown.status, [](const auto& entry) { return entry.second == store::kStatusSending; }))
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
  // A text, or now and then a file, which B tells by its name.
  auto send_new = [&](bool file) {
    const std::string id = "m" + std::to_string(model.ids.size());
    model.ids.push_back(id);
    if (!file) {
      model.text_of[id] = "text " + id + " of seed " + std::to_string(seed);
      ASSERT_EQ(alice.send("bob", bob->mailbox(), kChat, id, model.text_of[id]), std::nullopt);
      return;
    }
    model.text_of[id] = "file-" + id + "-" + std::to_string(seed) + ".bin";
    const std::filesystem::path picked = alice.dir() / model.text_of[id];
    std::ofstream(picked, std::ios::binary) << std::string(3000 + random() % 3000, char('a' + random() % 26));
    auto staged = MUST(messenger_app::media::stage_outgoing_copy(picked));
    ASSERT_EQ(alice.worker().send_file(front_->base(),
                                       messenger_relay_client::TransportConfig::direct(), "bob",
                                       bob->mailbox(), alice.mailbox(), kChat, id,
                                       runtime::OutgoingFile(staged)),
              std::nullopt);
  };
  // B meets A: the first message, the request taken.
  ASSERT_NO_FATAL_FAILURE(send_new(false));
  ASSERT_TRUE(alice.next<runtime::events::SendStatus>());  // with the card that names A
  bob->sync_all();
  const auto [request, bob_chat] = bob->request_from(alice.mailbox());
  bob->worker().accept_contact(request);

  auto pick = [&](auto wanted) -> std::optional<std::string> {
    const Snapshot shown = snapshot(alice);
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
      const bool file = random() % 3 == 0;
      ++model.steps[file ? "send file" : "send"];
      ASSERT_NO_FATAL_FAILURE(send_new(file));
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
    }
    settle(alice);
    check(alice, *bob, model);
    if (std::ranges::any_of(snapshot(alice).status, [](const auto& entry) {
          return entry.second == store::kStatusWaitingForNetwork;
        }))
      ++model.steps["steps with a message waiting"];
  }

  // The relay is back for good: whatever waits goes, and B reads it all.
  down_ = false;
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < until &&
         std::ranges::any_of(snapshot(alice).status,
                             [](const auto& entry) { return pending(entry.second); }))
    std::this_thread::sleep_for(20ms);
  bob->sync_all();
  check(alice, *bob, model);
  const auto got = received(*bob);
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
