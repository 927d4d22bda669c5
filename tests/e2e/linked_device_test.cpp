// A donor device and the device linked to its account from the donor's migration bundle, each on
// its own profile file, and a contact, over three real relays on loopback. The linked device is a
// seedless profile on the donor's account mailbox with an Olm account of its own, listed beside
// the donor in the account's signed device list; it publishes only its own device bundle, while
// the account's bundle stays the donor's. Donor and linked device each exchange ten texts each
// way with the contact: every copy opens on the device it was sealed for, the contact reads both
// devices' texts in its one chat with the account, no device meets a letter it cannot read, and
// nothing is left unread on the relays.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/encoding.h"
#include "mail_people.h"
#include "messenger_app/attachments/attachment_send.h"
#include "messenger_app/linking/migration_bundle.h"
#include "messenger_app/messaging/attachment_rows.h"
#include "messenger_app/multidevice/account_mailbox.h"
#include "messenger_app/multidevice/prekey_jobs.h"
#include "messenger_app/one_to_one/unshown_sends.h"
#include "messenger_app/registration/account_devices.h"
#include "messenger_app/registration/contact_devices.h"
#include "messenger_app/registration/device_identity.h"
#include "messenger_app/registration/device_list_publication.h"
#include "messenger_app/registration/identity_root.h"
#include "messenger_app/screening/sender_attribution.h"
#include "messenger_app/screening/unreadable_letter.h"
#include "messenger_app/testing/memory_keystore.h"
#include "messenger_crypto/identity_public_key.h"
#include "messenger_crypto/prekey_bundle.h"
#include "messenger_store/account_keys.h"
#include "messenger_store/contact_keys.h"
#include "messenger_store/device_keys.h"
#include "messenger_store/sessions.h"

namespace e2e {
namespace {

namespace t = messenger_app::testing;
namespace multidevice = messenger_app::multidevice;
namespace registration = messenger_app::registration;
namespace vaultflow = messenger_app::vaultflow;
using messenger_vault::container::Network;

constexpr std::string_view kChat = "chat-bob";
constexpr size_t kTexts = 10;

vaultflow::DescriptorInputs open_account() {
  vaultflow::DescriptorInputs inputs;
  inputs.account_kind = "open";
  return inputs;
}

// One device of the account on its own profile, sending and polling as the messaging worker does.
struct Device {
  Device(vaultflow::OpenedProfile opened, std::filesystem::path media)
      : profile(std::move(opened)), attachments(std::move(media)) {}

  messenger_store::EncryptedDb& db() { return profile.db; }

  messaging::Result<ChatStatus> send(std::string_view contact, std::string_view mailbox,
                                     std::string_view id, std::string_view text) {
    return messaging::cached_send_once(db(), profile.history_key, {}, cache,
                                       {.contact_id = contact,
                                        .contact_mailbox = mailbox,
                                        .chat_id = kChat,
                                        .message_id = id,
                                        .text = base::as_bytes(text)});
  }
  size_t round() {
    auto polled = messaging::sync_all_polls({.db = db(),
                                             .history_key = profile.history_key,
                                             .transport = {},
                                             .relay_url = "http://127.0.0.1:9",
                                             .attachments_dir = attachments,
                                             .handlers = handlers,
                                             .stop = {},
                                             .sessions = &cache});
    EXPECT_TRUE(polled && polled->account.result)
        << (polled ? debug(polled->account.result.error()) : "stopped");
    return polled ? polled->delivered() : 0;
  }
  // "direction text" of each row of the chat with the contact, oldest first.
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const auto& row : MUST(store::list_chat_messages(db(), kChat))) {
      out.push_back(row.direction + " " +
                    std::string(base::as_text(
                        MUST(messaging::decrypt_history(profile.history_key,
                                                        row.encrypted_body_blob))
                            .view())));
    }
    return out;
  }
  std::string primary_identity() {
    auto row = MUST(store::get_crypto_identity(db(), messaging::kPrimarySlot));
    return row ? std::string(base::as_text(row->public_blob)) : "";
  }

  vaultflow::OpenedProfile profile;
  std::filesystem::path attachments;
  messaging::SessionCache cache;
  messaging::InboundHandlers handlers = messaging::poll_handlers();
};

class LinkedDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    for (size_t i = 0; i < 3; ++i) {
      auto relay = start_plain_relay();
      ASSERT_TRUE(relay);
      bases_.push_back(relay->base);
      endpoints_.push_back(routing::testing::endpoint("relay" + std::to_string(i), relay->base));
      // The relay's own key, which signs the receipts for a file's blob.
      auto info = rc::RelayClient::with_transport(relay->base, {}).value().relay_info();
      ASSERT_TRUE(info && info->relay_pubkey);
      endpoints_.back().relay_pubkey = base::from_hex(*info->relay_pubkey).value();
      relays_.push_back(std::move(*relay));
    }
    auto donor = vaultflow::init_profile_full(
        keystore_, dir_.path() / "donor", std::nullopt, Network::Testnet,
        messenger_vault::seed::IdentitySeed(base::Secret<32>::from(t::byte_range(32, 9))),
        open_account());
    ASSERT_TRUE(donor) << vaultflow::display(donor.error());
    donor_.emplace(std::move(*donor), dir_.path() / "donor-media");
    mailbox_ = MUST(multidevice::account_mailbox(donor_->db()));
    ASSERT_TRUE(on_the_relays(donor_->db()));
    MUST(messaging::cached_publish(donor_->db(), {}, mailbox_));
    MUST(multidevice::publish_device_prekeys(donor_->db(), {}));
    auto alone = registration::link_self_into_device_list(donor_->db(), {});
    ASSERT_TRUE(alone) << alone.error();
    donor_alone_ = wire_json::to_json(*alone);

    // The new device, made from the donor's bundle, joins the account's list.
    auto bundle = messaging::export_enrollment_bundle(donor_->db());
    ASSERT_TRUE(bundle);
    auto linked = messaging::create_profile_from_pairing(keystore_, dir_.path() / "linked",
                                                         std::nullopt, Network::Testnet,
                                                         bundle->view(), open_account());
    ASSERT_TRUE(linked) << linked.error();
    linked_.emplace(std::move(*linked), dir_.path() / "linked-media");
    ASSERT_TRUE(on_the_relays(linked_->db()));
    MUST(messaging::cached_publish(linked_->db(), {}, mailbox_));
    MUST(messaging::publish_request_channel(linked_->db(), {}));
    MUST(multidevice::publish_device_prekeys(linked_->db(), {}));
    auto listed = registration::link_self_into_device_list(linked_->db(), {});
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->devices.size(), 2u);
    // The donor takes up the newer list, so that its own sends reach the new device too.
    ASSERT_TRUE(registration::link_self_into_device_list(donor_->db(), {}));

    bob_.publish(endpoints_);
  }

  // The network's swarm of the relays, which every profile sees alike.
  bool on_the_relays(messenger_store::EncryptedDb& db) {
    return bool(routing::store_chain_swarm(db, routing::testing::fresh_chain_swarm(endpoints_)));
  }
  // The identity behind the bundle a relay hands out for `mailbox`.
  std::string published_identity(std::string_view mailbox) {
    auto client = rc::RelayClient::with_transport(bases_[0], {}).value();
    auto fetched = client.fetch_prekey_bundle({std::string(mailbox), "bob"});
    if (!fetched) return "none";
    auto bundle = messenger_crypto::PrekeyBundle::from_relay(fetched->signed_prekey_blob,
                                                             fetched->one_time_prekey_blob);
    return bundle ? wire_json::to_json(bundle->identity) : "unreadable";
  }
  // What the relays still hold in the account mailbox.
  size_t held() {
    const base::Bytes owner =
        store::get_blob(donor_->db(), messenger_store::kOwnerTokenKey).value();
    size_t total = 0;
    for (const auto& base : bases_) {
      auto client = rc::RelayClient::with_transport(base, {}).value();
      total += MUST(client.poll_mailbox({mailbox_, owner, {}, 100})).size();
    }
    return total;
  }

  // The donor's first text is Bob's contact request; Bob accepts it, and the linked device knows
  // Bob as the donor does. The account's id in Bob's store and Bob's chat with it.
  std::pair<std::string, std::string> meet_bob() {
    MUST(store::put_crypto_contact(donor_->db(), "bob", std::nullopt, {}, "Unverified"));
    MUST(store::put_chat_thread(donor_->db(), kChat, "bob", "Unverified"));
    EXPECT_EQ(MUST(donor_->send("bob", kBobMailbox, "d-0", "from the donor 0")),
              ChatStatus::Degraded)
        << "three relays cannot give the four receipts of AcceptedByRelay";
    EXPECT_TRUE(bob_.round());
    auto met = bob_.request();
    EXPECT_TRUE(messaging::accept_contact_request(bob_.db(), met.first));
    MUST(store::put_crypto_contact(linked_->db(), "bob", std::nullopt,
                                   base::as_bytes(wire_json::to_json(bob_.own().public_key())),
                                   "Unverified"));
    MUST(store::put_chat_thread(linked_->db(), kChat, "bob", "Unverified"));
    MUST(store::put_blob(linked_->db(), "mb:bob", base::as_bytes(kBobMailbox)));
    return met;
  }
  // Bob pins the account key, as the account's card tells it.
  void pin_account_key(std::string_view account) {
    t::put(bob_.db(), registration::contact_account_pubkey_key(account),
           MUST(registration::account_identity_seedless(donor_->db())).public_key_bytes());
  }

  // Bob sends "plan.bin" to the account, its row "Sending" with the placeholder first as the
  // worker stores it. Whether the send went.
  bool send_file(std::string_view account, std::string_view bob_chat, std::string_view id) {
    const base::Bytes bytes(3000, 0x5a);
    const auto picked = bob_.dir() / "plan.bin";
    std::ofstream(picked, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    MUST(store::put_chat_message(
        bob_.db(), {.message_id = id,
                    .chat_id = bob_chat,
                    .direction = "out",
                    .relay_envelope_id = id,
                    .status = "Sending",
                    .body = messaging::encrypt_history(
                        bob_.history_key(), messaging::attachment_row_body("plan.bin", 3000))}));
    auto sent =
        messaging::cached_send_attachment(bob_.db(), bob_.history_key(), bob_.dir() / "media",
                                          {.contact_id = account,
                                           .contact_mailbox = mailbox_,
                                           .chat_id = bob_chat,
                                           .message_id = id,
                                           .file_reference = picked.string()},
                                          bob_.transport, bob_.cache());
    EXPECT_TRUE(sent) << debug(sent.error());
    return sent.has_value();
  }

  std::vector<PlainRelay> relays_;
  std::vector<std::string> bases_;
  std::vector<routing::testing::RelayEndpoint> endpoints_;
  t::TempDir dir_;
  t::MemoryKeystore keystore_;
  std::optional<Device> donor_, linked_;
  std::string mailbox_;
  std::string donor_alone_;  // the account's list before the linked device joined it
  Person bob_{kBobMailbox};
};

TEST_F(LinkedDevice, DonorAndLinkedDeviceEachTradeTenTextsWithAContactWithoutAnUnreadableLetter) {
  // Each device publishes its own account, and only the donor the account's bundle.
  ASSERT_NE(linked_->primary_identity(), donor_->primary_identity());
  EXPECT_EQ(published_identity(mailbox_), donor_->primary_identity());
  EXPECT_EQ(published_identity("prekeys:" + MUST(registration::device_fp_hex(linked_->db()))),
            linked_->primary_identity());
  EXPECT_EQ(published_identity(MUST(multidevice::account_request_mailbox(linked_->db()))), "none");

  const auto [account, bob_chat] = meet_bob();
  ASSERT_FALSE(HasFailure());
  pin_account_key(account);

  std::vector<std::string> donor_expected{"out from the donor 0"}, linked_expected;
  for (size_t i = 0; i < kTexts; ++i) {
    const std::string n = std::to_string(i);
    if (i > 0) {
      ASSERT_EQ(MUST(donor_->send("bob", kBobMailbox, "d-" + n, "from the donor " + n)),
                ChatStatus::Degraded);
      donor_expected.push_back("out from the donor " + n);
    }
    ASSERT_EQ(MUST(linked_->send("bob", kBobMailbox, "l-" + n, "from the linked device " + n)),
              ChatStatus::Degraded);
    linked_expected.push_back("out from the linked device " + n);
    auto sent = bob_.send(account, mailbox_, bob_chat, "b-" + n, "from bob " + n);
    ASSERT_TRUE(sent) << debug(sent.error());
    ASSERT_EQ(*sent, ChatStatus::Degraded);
    donor_expected.push_back("in from bob " + n);
    linked_expected.push_back("in from bob " + n);
    ASSERT_TRUE(bob_.round());
    donor_->round();
    linked_->round();
  }

  // Each device has the contact's ten texts beside its own, in order.
  auto without_echoes = [](std::vector<std::string> rows, std::string_view own) {
    std::erase_if(rows, [&](const std::string& row) {
      return row.starts_with("out ") && row.find(own) == std::string::npos;
    });
    return rows;
  };
  EXPECT_EQ(without_echoes(donor_->texts(), "donor"), donor_expected);
  EXPECT_EQ(without_echoes(linked_->texts(), "linked"), linked_expected);

  // Bob read all twenty texts of the account's two devices in his one chat with the account:
  // the device list he fetched under the account key names the linked device, so its first
  // text is no request from a stranger.
  size_t from_donor = 0, from_linked = 0;
  const auto threads = MUST(store::list_chat_threads(bob_.db()));
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads[0].chat_id, bob_chat);
  for (const auto& row : MUST(store::list_chat_messages(bob_.db(), bob_chat))) {
    if (row.direction != "in") continue;
    const std::string text = bob_.history_text(row.encrypted_body_blob);
    from_donor += text.starts_with("from the donor ");
    from_linked += text.starts_with("from the linked device ");
  }
  EXPECT_EQ(from_donor, kTexts);
  EXPECT_EQ(from_linked, kTexts);

  // A file of Bob's reaches both devices, each once.
  ASSERT_TRUE(send_file(account, bob_chat, "b-file"));
  for (Device* device : {&*donor_, &*linked_}) {
    device->round();
    EXPECT_EQ(std::ranges::count_if(device->texts(),
                                    [](const std::string& row) {
                                      return row.starts_with("in [attachment: plan.bin ");
                                    }),
              1)
        << (device == &*donor_ ? "donor" : "linked device");
  }

  for (auto* db : {&donor_->db(), &linked_->db(), &bob_.db()})
    EXPECT_FALSE(messaging::take_unreadable_letter(*db));
  donor_->round();
  linked_->round();
  EXPECT_EQ(held(), 0u) << "every copy was read by the device it was sealed for";
}

// Bob met the account by its card and writes first, a text or a file. The account's list names
// two devices, so his message goes to each; his own card goes ahead of it, so that each device
// knows where to answer the request once it is accepted, and the answer reaches him.
class FirstWordToTwoDevices : public LinkedDevice, public ::testing::WithParamInterface<bool> {};

TEST_P(FirstWordToTwoDevices, AContactWhoWritesFirstIsAnsweredFromEitherDevice) {
  const bool file = GetParam();
  constexpr std::string_view kAnnaChat = "chat-anna";
  MUST(store::put_crypto_contact(bob_.db(), "anna", std::nullopt, {}, "Unverified"));
  MUST(store::put_chat_thread(bob_.db(), kAnnaChat, "anna", "Unverified"));
  MUST(store::put_blob(bob_.db(), messenger_store::contact_mailbox_key("anna"),
                       base::as_bytes(mailbox_)));
  pin_account_key("anna");
  if (file) {
    ASSERT_TRUE(send_file("anna", kAnnaChat, "b-first"));
  } else {
    auto sent = bob_.send("anna", mailbox_, kAnnaChat, "b-first", "hello, both of you");
    ASSERT_TRUE(sent) << debug(sent.error());
    ASSERT_NE(*sent, ChatStatus::Failed);
  }

  for (Device* device : {&*donor_, &*linked_}) {
    const char* which = device == &*donor_ ? "donor" : "linked device";
    device->round();
    std::string request;
    for (const auto& thread : MUST(store::list_chat_threads(device->db())))
      if (thread.contact_id.starts_with("inbox-")) request = thread.contact_id;
    ASSERT_FALSE(request.empty()) << which;
    EXPECT_EQ(store::get_text(device->db(), messenger_store::contact_mailbox_key(request)),
              kBobMailbox)
        << which;
    if (device != &*linked_) continue;
    // The new computer accepts and answers: the answer is in Bob's chat with the account.
    ASSERT_TRUE(messaging::accept_contact_request(device->db(), request));
    auto answered = device->send(request, kBobMailbox, "l-answer", "hello from the new computer");
    ASSERT_TRUE(answered) << debug(answered.error());
    ASSERT_NE(*answered, ChatStatus::Failed);
  }
  ASSERT_TRUE(bob_.round());
  std::vector<std::string> shown;
  for (const auto& row : MUST(store::list_chat_messages(bob_.db(), kAnnaChat)))
    shown.push_back(row.direction + " " + bob_.history_text(row.encrypted_body_blob));
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_TRUE(shown[0].starts_with("out ") &&
              shown[0].find(file ? "plan.bin" : "hello, both of you") != std::string::npos)
      << shown[0];
  EXPECT_EQ(shown[1], "in hello from the new computer");
}
INSTANTIATE_TEST_SUITE_P(TextOrFile, FirstWordToTwoDevices, ::testing::Bool());

// Bob writes twice and sends a file while his device only knows the donor (`list_cached`: from
// the account's list before the link, else from no list at all, in the single session) and no
// device of the account reads. Once a fetched list names the linked device, Bob's next text
// brings those three to it: it shows each once, its receipts turn Bob's rows Delivered before the
// donor has read anything, and the donor still shows each once.
class LinkedDeviceJoinsLater : public LinkedDevice, public ::testing::WithParamInterface<bool> {};

TEST_P(LinkedDeviceJoinsLater, TextsAndAFileNoDeviceShowedReachTheNewDeviceOnceEach) {
  const bool list_cached = GetParam();
  const auto [account, bob_chat] = meet_bob();
  ASSERT_FALSE(HasFailure());
  // Bob forgets what the donor's card told him of the account.
  for (const std::string& key : {registration::contact_account_pubkey_key(account),
                                 registration::contact_device_list_key(account),
                                 registration::contact_device_list_time_key(account),
                                 registration::contact_device_list_max_version_key(account)})
    MUST(store::delete_blob(bob_.db(), key));
  const auto cache_list = [&, account = account](std::string_view at) {
    t::put(bob_.db(), registration::contact_device_list_key(account), base::as_bytes(donor_alone_));
    t::put(bob_.db(), registration::contact_device_list_time_key(account), base::as_bytes(at));
  };
  if (list_cached) {
    pin_account_key(account);
    cache_list(std::to_string(base::unix_seconds()));
  }
  for (const std::string n : {"0", "1"}) {
    auto sent = bob_.send(account, mailbox_, bob_chat, "b-" + n, "from bob " + n);
    ASSERT_TRUE(sent) << debug(sent.error());
  }
  ASSERT_TRUE(send_file(account, bob_chat, "b-file"));
  // The cached list ages past its hour; without one, the card's account key arrives.
  if (list_cached)
    cache_list("0");
  else
    pin_account_key(account);
  auto sent = bob_.send(account, mailbox_, bob_chat, "b-2", "from bob 2");
  ASSERT_TRUE(sent) << debug(sent.error());
  EXPECT_EQ(*sent, ChatStatus::Degraded);
  EXPECT_TRUE(store::get_text(bob_.db(), messaging::owed_copies_key(account)).empty())
      << "a relay took every owed copy";

  // Bob's texts and file on a device, each once (in the order the device fetched them), the
  // account's own text aside.
  const auto from_bob = [](std::vector<std::string> rows) {
    std::erase(rows, "out from the donor 0");
    // A file that came in reads "[attachment: name → where it is kept]".
    for (std::string& row : rows)
      if (row.starts_with("in [attachment: plan.bin ")) row = "in file plan.bin";
    std::ranges::sort(rows);
    return rows == std::vector<std::string>{"in file plan.bin", "in from bob 0", "in from bob 1",
                                            "in from bob 2"};
  };
  linked_->round();
  EXPECT_PRED1(from_bob, linked_->texts());
  ASSERT_TRUE(bob_.round());
  for (const std::string id : {"b-0", "b-1", "b-file", "b-2"}) {
    auto row = MUST(store::chat_message_in(bob_.db(), bob_chat, id));
    ASSERT_TRUE(row) << id;
    EXPECT_EQ(row->status, store::kStatusAcked) << id;
  }
  donor_->round();
  EXPECT_PRED1(from_bob, donor_->texts());
  for (auto* db : {&donor_->db(), &linked_->db(), &bob_.db()})
    EXPECT_FALSE(messaging::take_unreadable_letter(*db));
}

INSTANTIATE_TEST_SUITE_P(Before, LinkedDeviceJoinsLater, ::testing::Bool(), [](const auto& info) {
  return info.param ? "AListOfTheDonorAlone" : "NoList";
});

// Anna removes the linked computer from her account on the donor, which publishes the newer
// list without it. The computer, in the hands of whoever holds it now and unaware of the
// removal, writes on with the core's own send functions, to Bob and (as the account's device)
// to the donor. `Road`: whether Bob already holds a session with it (it wrote to him before) or
// its first word to him comes after the removal, while his list of the account, fetched a
// minute before, still names it.
enum class Road { SessionHeld, FirstWord };

class RemovedComputer : public LinkedDevice, public ::testing::WithParamInterface<Road> {
 protected:
  // The texts of the chat's rows that came in, in order.
  std::vector<std::string> bob_reads(std::string_view chat) {
    std::vector<std::string> out;
    for (const auto& row : MUST(store::list_chat_messages(bob_.db(), chat)))
      if (row.direction == "in") out.push_back(bob_.history_text(row.encrypted_body_blob));
    return out;
  }
  // The names under which `db` keeps sessions with `contact`'s devices.
  static std::vector<std::string> session_devices(messenger_store::EncryptedDb& db,
                                                  std::string_view contact) {
    std::vector<std::string> out;
    for (const auto& item : MUST(store::list_crypto_sessions_all(db, contact)))
      out.push_back(item.device_id);
    return out;
  }
};

TEST_P(RemovedComputer, WritesNothingAsTheAccountOnceTheAccountsListDropsIt) {
  const Road road = GetParam();
  const auto [account, bob_chat] = meet_bob();
  ASSERT_FALSE(HasFailure());
  pin_account_key(account);
  const std::string laptop = MUST(registration::device_fp_hex(linked_->db()));
  const std::string laptop_curve =
      MUST(wire_json::from_json<messenger_crypto::IdentityPublicKey>(linked_->primary_identity()))
          .curve25519_b64;
  const std::string laptop_as_own = messaging::curve_digest16(laptop_curve);

  if (road == Road::SessionHeld) {
    ASSERT_EQ(MUST(linked_->send("bob", kBobMailbox, "l-0", "from the linked device")),
              ChatStatus::Degraded);
  }
  // Bob's text fetches the account's list, which names both computers, and goes to each.
  auto sent = bob_.send(account, mailbox_, bob_chat, "b-0", "from bob 0");
  ASSERT_TRUE(sent) << debug(sent.error());
  ASSERT_EQ(*sent, ChatStatus::Degraded);
  ASSERT_TRUE(bob_.round());
  donor_->round();
  if (road == Road::SessionHeld) {
    linked_->round();
    EXPECT_THAT(bob_reads(bob_chat),
                ::testing::UnorderedElementsAre("from the donor 0", "from the linked device"));
    EXPECT_THAT(session_devices(donor_->db(), "self-devices"), ::testing::Contains(laptop_as_own));
  }
  EXPECT_THAT(session_devices(bob_.db(), account), ::testing::Contains(laptop));
  EXPECT_EQ(registration::contact_device_of_curve(bob_.db(), account, laptop_curve), laptop);

  // Anna removes the computer; a minute later, while Bob's list is well within its hour, the
  // computer writes again.
  const auto laptop_key = MUST(registration::device_pubkey(linked_->db()));
  ASSERT_TRUE(registration::remove_linked_device(donor_->db(), laptop_key));
  auto published = registration::publish_device_list(donor_->db(), {});
  ASSERT_TRUE(published) << published.error();
  t::put(bob_.db(), registration::contact_device_list_time_key(account),
         base::as_bytes(std::to_string(base::unix_seconds() - 60)));
  ASSERT_NE(MUST(linked_->send("bob", kBobMailbox, "l-1", "after the removal")),
            ChatStatus::Failed);
  ASSERT_TRUE(bob_.round());
  donor_->round();

  // Bob's chat with the account shows nothing of it, and he keeps no session with it: what it
  // writes first after the removal is a stranger's request at most.
  if (road == Road::SessionHeld) {
    EXPECT_THAT(bob_reads(bob_chat),
                ::testing::UnorderedElementsAre("from the donor 0", "from the linked device"));
  } else {
    EXPECT_THAT(bob_reads(bob_chat), ::testing::ElementsAre("from the donor 0"));
  }
  EXPECT_THAT(session_devices(bob_.db(), account), ::testing::Not(::testing::Contains(laptop)));
  std::vector<std::string> others;
  for (const auto& thread : MUST(store::list_chat_threads(bob_.db())))
    if (thread.chat_id != bob_chat) others.push_back(thread.chat_id);
  if (road == Road::SessionHeld) {
    EXPECT_TRUE(others.empty());
  } else {
    ASSERT_EQ(others.size(), 1u);
    EXPECT_TRUE(others[0].starts_with("inbox-")) << others[0];
    EXPECT_EQ(bob_.trust(others[0]), "PendingInbound");
  }
  // Nor does the donor take its copy as the account's own, and it keeps no session that the
  // computer wrote on.
  for (const std::string& row : donor_->texts())
    EXPECT_EQ(row.find("after the removal"), std::string::npos) << row;
  EXPECT_THAT(session_devices(donor_->db(), "self-devices"),
              ::testing::Not(::testing::Contains(laptop_as_own)));

  // The donor's texts still reach Bob, and Bob's go to the donor alone.
  ASSERT_EQ(MUST(donor_->send("bob", kBobMailbox, "d-1", "from the donor 1")),
            ChatStatus::Degraded);
  ASSERT_TRUE(bob_.round());
  EXPECT_THAT(bob_reads(bob_chat), ::testing::Contains("from the donor 1"));
  sent = bob_.send(account, mailbox_, bob_chat, "b-1", "from bob 1");
  ASSERT_TRUE(sent) << debug(sent.error());
  EXPECT_NE(*sent, ChatStatus::Failed);
  donor_->round();
  EXPECT_THAT(donor_->texts(), ::testing::Contains("in from bob 1"));
  EXPECT_THAT(session_devices(bob_.db(), account), ::testing::Not(::testing::Contains(laptop)));
}

INSTANTIATE_TEST_SUITE_P(Before, RemovedComputer,
                         ::testing::Values(Road::SessionHeld, Road::FirstWord),
                         [](const auto& info) {
                           return info.param == Road::SessionHeld ? "ItWroteToTheContact"
                                                                  : "ItNeverWroteToTheContact";
                         });

}  // namespace
}  // namespace e2e
