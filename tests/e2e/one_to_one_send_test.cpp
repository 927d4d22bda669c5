// One-to-one sends from profile A to contact B over real relays on loopback. Five relays with
// self-signed TLS in A's stored signed relay list, B's bundle published on each: A's first text
// is AcceptedByRelay with five receipts and its journal letter at Quorum, and B, polling every
// relay, finds A's contact card ahead of the text (so that B's reply has an address whenever the
// text is there to answer), opens the text bound to its id with A's opening-key field, then the
// pair root. With the session in place the next texts go to the pair mailbox and stopped relays
// give AcceptedByRelay, Degraded and Failed. B with two listed devices gets A's card and one copy
// on each, and a fan-out stopped in mid course and run again leaves copies every device opens
// (the card ahead of them for the device that meets A there first). In ghost mode
// over three forwarding relays the text is Degraded and lands at the route's terminal only, and a
// stale stored session is replaced before the next text, between the card and the pair root. A
// text to B while B has no envelope key waits as a letter and leaves once the key is known; a
// raw payload goes under one name and leaves no chat row.
#include <gtest/gtest.h>

#include "messenger_app/chain_heights/chain_heights.h"
#include "messenger_app/delivery/swarm_clients.h"
#include "messenger_app/messaging/first_set_retry.h"
#include "messenger_app/messaging/inner_payload.h"
#include "messenger_app/messaging/own_identity.h"
#include "messenger_app/messaging/padded_frame.h"
#include "messenger_app/messaging/pair_root.h"
#include "messenger_app/messaging/pinned_identity.h"
#include "messenger_app/one_to_one/cached_send.h"
#include "messenger_app/one_to_one/device_fanout.h"
#include "messenger_app/one_to_one/raw_send.h"
#include "messenger_app/one_to_one/send_job.h"
#include "messenger_app/messaging/history.h"
#include "messenger_app/messaging/peer_wrap_key.h"
#include "messenger_app/messaging/waiting_letters.h"
#include "messenger_app/swarm_routing/relay_list_store.h"
#include "messenger_app/swarm_routing/swarm_resolution.h"
#include "messenger_app/swarm_routing/swarm_sources.h"
#include "messenger_app/swarm_routing/testing/relay_lists.h"
#include "messenger_app/swarm_write/swarm_write.h"
#include "messenger_app/swarm_write/testing/swarm_sides.h"
#include "messenger_app/testing/other_own_device.h"
#include "messenger_app/testing/outbound_fixture.h"
#include "messenger_app/testing/send_outcome.h"
#include "messenger_crypto/encrypted_envelope.h"
#include "messenger_crypto/opening_key_field.h"
#include "messenger_relay_client/relay_client.h"
#include "messenger_store/sessions.h"
#include "relay_process.h"
#include "relay_swarm.h"

namespace e2e {
namespace {

namespace messaging = messenger_app::messaging;
namespace sr = messenger_app::swarm_routing;
namespace rc = messenger_relay_client;
namespace proto = messenger_relay_protocol;
using messaging::ChatStatus;
using messenger_app::registration::SendTarget;
using messenger_app::testing::kBobChat;
using messenger_app::testing::kBobMailbox;
using messenger_app::testing::OtherDevice;
using messenger_app::testing::PeerDevice;
using messenger_app::testing::SenderProfile;

const base::Bytes kBobOwner = base::to_bytes(std::string_view("bob's owner token"));
constexpr std::string_view kAliceMailbox = "mb:alice";

using messenger_app::testing::outcome;

// The mailbox A sends to on its pair root with B, and the tag that polls it.
messaging::PairMailboxEntry pair_mailbox_of(SenderProfile& a) {
  const uint64_t height = messenger_app::registration::mailbox_epoch_height(a.db());
  auto pinned = messaging::pinned_identity_pub_bytes(a.db(), "bob");
  EXPECT_TRUE(pinned);
  auto plan = messaging::mailbox_plan_for_contact(a.db(), "bob", *pinned, height);
  EXPECT_TRUE(plan.pair);
  for (auto& entry : messaging::pair_mailbox_set(a.db(), "bob", height))
    if (entry.mailbox_id == plan.send_mailbox) return entry;
  ADD_FAILURE() << "no pair mailbox " << plan.send_mailbox;
  return {};
}

// What B reads in one envelope of A's primary session.
struct Opened {
  std::string text;
  bool opening_key_is_as = false;  // the frame's opening-key field names A's envelope key
};

// B's primary device reading what A sealed for it: the first envelope opens its inbound
// session, the later ones go on it.
class PrimaryReader {
 public:
  explicit PrimaryReader(PeerDevice& device) : device_(device) {}

  std::optional<Opened> open(const proto::Envelope& envelope, SenderProfile& a) {
    auto json = messenger_crypto::envelope_wrap::unwrap(device_.wrap, envelope.payload.sealed_blob);
    if (!json) return std::nullopt;
    auto olm = MUST(wire_json::from_json<messenger_crypto::EncryptedEnvelope>(*json)).sealed;
    base::Bytes frame;
    if (!session_) {
      auto first = device_.identity.accept_inbound_first(olm, a.own().curve25519_b64());
      if (!first) return std::nullopt;
      frame.assign(first->plaintext.view().begin(), first->plaintext.view().end());
      session_.emplace(std::move(first->session));
    } else {
      auto plain = session_->decrypt(olm);
      if (!plain) return std::nullopt;
      frame.assign(plain->view().begin(), plain->view().end());
    }
    auto text = messaging::bound_plain(frame, base::as_bytes(envelope.header.envelope_id));
    if (!text) return std::nullopt;
    Opened opened{.text = std::string(base::as_text(*text))};
    // The field follows the frame's data: 4 length bytes, then the data.
    const size_t length = size_t(frame[0]) << 24 | size_t(frame[1]) << 16 |
                          size_t(frame[2]) << 8 | size_t(frame[3]);
    auto field = messenger_crypto::verify_opening_key_field(
        base::ByteView(frame).subspan(4 + length, messenger_crypto::kOpeningKeyFieldSize),
        a.own().curve25519_b64());
    const auto as_key =
        MUST(messaging::load_or_create_wrap_secret(a.db(), messaging::kPrimarySlot)).public_key();
    opened.opening_key_is_as = field && field->envelope_key == as_key;
    return opened;
  }

 private:
  PeerDevice& device_;
  std::optional<messenger_crypto::MessengerSession> session_;
};

class OneToOneSend : public ::testing::Test {
 protected:
  explicit OneToOneSend(bool with_envelope_key = true) {
    sr::testing::accepted_test_chain();
    EXPECT_TRUE(sr::pin_root_pubkey(a_.db(), keys_.root.public_key_bytes()));
    sr::testing::ListTerms terms;
    terms.expires_at = std::time(nullptr) + 86'400;
    const std::string json =
        sr::testing::json_of(sr::testing::signed_list_v2(keys_, relays_.endpoints(), terms));
    auto stored = sr::store_verified_relay_list_v2_under(sr::BuildChain::of_build(), a_.db(), json,
                                                         "testnet", std::time(nullptr));
    EXPECT_TRUE(stored && *stored == relays_.size());
    a_.contact("bob", "Unverified");
    a_.blob("my_mailbox", kAliceMailbox);

    swarm_ = messaging::swarm_clients_and_keys(a_.db(), kBobMailbox, rc::TransportConfig::direct());
    EXPECT_EQ(swarm_.clients.size(), relays_.size());
    auto publication = b_.publication(2 * relays_.size(), with_envelope_key);
    for (size_t i = 0; i < swarm_.clients.size(); ++i) {
      publish_bundle(swarm_.clients[i], kBobMailbox, kBobOwner, publication.header_blob(),
                     publication.signature_blob(),
                     {publication.one_time_blobs()[2 * i], publication.one_time_blobs()[2 * i + 1]});
    }
  }

  messaging::Result<ChatStatus> send(
      std::string_view id, std::string_view text,
      const messaging::ContactDevices& devices = messenger_app::registration::contact_send_devices) {
    return messaging::cached_send_once(a_.db(), a_.history_key(), {}, cache_,
                                       {.contact_id = "bob",
                                        .contact_mailbox = kBobMailbox,
                                        .chat_id = kBobChat,
                                        .message_id = id,
                                        .text = base::as_bytes(text)},
                                       {}, devices);
  }

  messaging::PairMailboxEntry pair_mailbox() { return pair_mailbox_of(a_); }

  std::vector<proto::Envelope> held_by(size_t i, std::string_view mailbox = kBobMailbox,
                                       const base::Bytes& owner = kBobOwner) {
    return MUST(swarm_.clients[i].poll_mailbox({std::string(mailbox), owner, {}, 100}));
  }
  std::optional<std::string> row_status(std::string_view id) {
    for (const auto& row : MUST(messenger_store::list_chat_messages(a_.db(), kBobChat)))
      if (row.message_id == id) return row.status;
    return std::nullopt;
  }
  // The relay clients in the order of the relays' start.
  size_t relay_of(size_t client) {
    for (size_t i = 0; i < relays_.size(); ++i)
      if (relays_.base(i) == swarm_.clients[client].base()) return i;
    ADD_FAILURE() << "client " << client << " is no relay";
    return 0;
  }

  RelaySwarm relays_{5};
  sr::testing::ListKeys keys_;
  SenderProfile a_;
  PeerDevice b_;
  messaging::SwarmClients swarm_;
  std::map<std::string, messenger_crypto::MessengerSession> cache_;
};

// B published its bundle without an envelope key, so nothing can be sealed for it yet.
class KeylessContact : public OneToOneSend {
 protected:
  KeylessContact() : OneToOneSend(false) {}

  // The row the worker writes when it accepts the send, then the send job.
  messaging::Result<ChatStatus> job(std::string_view id, std::string_view text,
                                    std::stop_token stop = {}) {
    MUST(messenger_store::put_chat_message(
        a_.db(), {.message_id = id,
                  .chat_id = kBobChat,
                  .direction = "out",
                  .status = "Sending",
                  .body = messaging::encrypt_history(a_.history_key(), base::as_bytes(text))}));
    return messaging::cached_send_with(a_.db(), a_.history_key(), {}, cache_,
                                       {.relay_base = relays_.base(0),
                                        .sender_id = "alice",
                                        .message = {.contact_id = "bob",
                                                    .contact_mailbox = kBobMailbox,
                                                    .chat_id = kBobChat,
                                                    .message_id = id,
                                                    .text = base::as_bytes(text)}},
                                       stop);
  }
  std::vector<std::string> parked() {
    std::vector<std::string> ids;
    for (const auto& letter : messaging::letter_wait_list(a_.db(), "bob"))
      ids.push_back(letter.message_id);
    return ids;
  }
};

TEST_F(KeylessContact, ATextWaitsForTheKeyThenLeaves) {
  ASSERT_EQ(outcome(job("m-1", "wait for me")), "Sending");
  ASSERT_EQ(outcome(job("m-1", "wait for me")), "Sending") << "parked once";
  EXPECT_EQ(parked(), std::vector<std::string>{"m-1"});
  EXPECT_EQ(row_status("m-1"), "Sending");
  EXPECT_TRUE(held_by(0).empty());

  EXPECT_EQ(messaging::leave_waiting_for_key(a_.db(), a_.history_key(), {}, cache_), 0u)
      << "no key yet";
  EXPECT_EQ(parked(), std::vector<std::string>{"m-1"});

  // The key arrives, as the inbound path stores it from B's opening-key field.
  MUST(messaging::put_peer_wrap_key(a_.db(), "bob", b_.wrap.public_key()));
  EXPECT_EQ(messaging::leave_waiting_for_key(a_.db(), a_.history_key(), {}, cache_), 1u);
  EXPECT_TRUE(parked().empty());
  EXPECT_EQ(row_status("m-1"), "AcceptedByRelay");
  const auto held = held_by(0);
  ASSERT_FALSE(held.empty());
  EXPECT_EQ(held[0].header.envelope_id, "m-1");
  PrimaryReader b(b_);
  auto opened = b.open(held[0], a_);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->text, "wait for me");
}

// Letters A, B and C wait; the key is gone again by the time B is sent (as when the contact's
// key is withdrawn mid-pass): A leaves, B stays, and C waits behind it without being tried.
TEST_F(KeylessContact, ALetterThatStillFindsNoKeyStaysAndEndsItsContactsPass) {
  for (const char* id : {"m-A", "m-B", "m-C"}) ASSERT_EQ(outcome(job(id, id)), "Sending");
  MUST(messaging::put_peer_wrap_key(a_.db(), "bob", b_.wrap.public_key()));
  int attempts = 0;
  const messaging::ContactDevices withdrawn_at_b =
      [&](messenger_store::EncryptedDb& db, std::string_view, std::string_view,
          const messenger_relay_client::TransportConfig&,
          std::stop_token) -> std::optional<std::vector<messenger_app::registration::SendTarget>> {
    if (++attempts == 2) MUST(messaging::put_peer_wrap_key(db, "bob", std::nullopt));
    return std::nullopt;
  };
  EXPECT_EQ(messaging::leave_waiting_for_key(a_.db(), a_.history_key(), {}, cache_, {},
                                             withdrawn_at_b),
            1u);
  EXPECT_EQ(attempts, 2) << "C is not tried once B found no key";
  EXPECT_EQ(parked(), (std::vector<std::string>{"m-B", "m-C"}));
  EXPECT_EQ(row_status("m-A"), "AcceptedByRelay");
  EXPECT_EQ(row_status("m-B"), "Sending");
  EXPECT_EQ(row_status("m-C"), "Sending");
  const auto held = held_by(0);
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].header.envelope_id, "m-A");
}

TEST_F(KeylessContact, TheSixtyFifthLetterFailsTheMessage) {
  for (size_t i = 0; i < messaging::kLettersPerContact; ++i) {
    ASSERT_TRUE(MUST(messaging::letter_wait_push(
        a_.db(), "bob", {.chat_id = std::string(kBobChat), .message_id = "w-" + std::to_string(i)})));
  }
  EXPECT_EQ(outcome(job("m-65", "one too many")), "LetterQueueFull");
  EXPECT_EQ(row_status("m-65"), "Failed");
  EXPECT_EQ(parked().size(), messaging::kLettersPerContact);
}

TEST_F(KeylessContact, ALetterWithoutItsRowOrRefusedLeavesTheList) {
  ASSERT_EQ(outcome(job("m-gone", "deleted")), "Sending");
  ASSERT_EQ(outcome(job("m-refused", "blocked")), "Sending");
  MUST(messenger_store::delete_chat_message(a_.db(), "m-gone"));
  a_.contact("bob", "Blocked");
  MUST(messaging::put_peer_wrap_key(a_.db(), "bob", b_.wrap.public_key()));
  EXPECT_EQ(messaging::leave_waiting_for_key(a_.db(), a_.history_key(), {}, cache_), 0u);
  EXPECT_TRUE(parked().empty());
  EXPECT_EQ(row_status("m-gone"), std::nullopt);
  EXPECT_EQ(row_status("m-refused"), "Failed");
  EXPECT_TRUE(held_by(0).empty());
}

TEST_F(KeylessContact, AStopBeforeTheJobParksNothingAndLeavesTheRow) {
  std::stop_source stop;
  stop.request_stop();
  EXPECT_EQ(outcome(job("m-1", "never", stop.get_token())), "Relay(RelayUnavailable)");
  EXPECT_TRUE(parked().empty());
  EXPECT_EQ(row_status("m-1"), "Sending");
  EXPECT_TRUE(held_by(0).empty());
}

TEST_F(OneToOneSend, ARawPayloadGoesUnderOneNameAndLeavesNoRow) {
  const auto payload = base::to_bytes(std::string_view("a payload built elsewhere"));
  auto name = messaging::raw_envelope_name(a_.history_key(), "bob", payload);
  ASSERT_EQ(outcome(messaging::cached_send_olm_raw(a_.db(), a_.history_key(), {}, "bob",
                                                   kBobMailbox, payload)),
            "AcceptedByRelay");
  // Once more: the relays already hold that name.
  EXPECT_EQ(outcome(messaging::cached_send_olm_raw(a_.db(), a_.history_key(), {}, "bob",
                                                   kBobMailbox, payload)),
            "Degraded");
  EXPECT_TRUE(MUST(messenger_store::list_message_chat_ids(a_.db())).empty()) << "no chat row";
  const auto held = held_by(0);
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].header.envelope_id, name);
  PrimaryReader b(b_);
  auto opened = b.open(held[0], a_);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->text, std::string(base::as_text(payload)));
}

TEST_F(OneToOneSend, AFirstTextReachesFiveRelaysBetweenTheCardAndThePairRoot) {
  ASSERT_EQ(outcome(send("m-1", "hello bob")), "AcceptedByRelay");
  EXPECT_EQ(row_status("m-1"), "AcceptedByRelay");
  const auto letters = messenger_app::testing::outbox_letters(a_.dir());
  ASSERT_EQ(letters.size(), 3u) << "the card, the text and the pair root";
  for (const auto& letter : letters) {
    EXPECT_EQ(letter.state, core_protocol::types::DeliveryState::Quorum);
    EXPECT_EQ(letter.relay_receipts, 5u);
  }
  EXPECT_EQ(MUST(messenger_store::list_chat_messages(a_.db(), kBobChat)).size(), 1u);
  EXPECT_TRUE(cache_.contains("bob"));

  // Every relay hands out the card before the text: a poll that finds the text finds where to
  // answer it.
  PrimaryReader b(b_);
  const auto first = held_by(0);
  ASSERT_EQ(first.size(), 3u);
  for (size_t i = 1; i < swarm_.clients.size(); ++i) {
    const auto held = held_by(i);
    ASSERT_EQ(held.size(), 3u) << i;
    for (size_t n = 0; n < 3; ++n) EXPECT_EQ(held[n].payload.sealed_blob, first[n].payload.sealed_blob);
  }
  auto card = b.open(first[0], a_);
  ASSERT_TRUE(card);
  auto parsed_card = messaging::parse_contact_card(base::as_bytes(card->text));
  ASSERT_TRUE(parsed_card) << "TCARD1";
  EXPECT_EQ(parsed_card->first, kAliceMailbox);
  EXPECT_EQ(first[1].header.envelope_id, "m-1");
  auto text = b.open(first[1], a_);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->text, "hello bob");
  EXPECT_TRUE(text->opening_key_is_as);
  auto root = b.open(first[2], a_);
  ASSERT_TRUE(root);
  auto parsed_root = messaging::parse_pair_root(base::as_bytes(root->text));
  ASSERT_TRUE(parsed_root) << "TPR001";
  EXPECT_TRUE(*parsed_root == *messaging::stored_pair_root(a_.db(), "bob"));
  // The first set is kept for its re-sends.
  auto retry = messaging::load_first_set_retry(a_.db(), "bob");
  ASSERT_TRUE(retry);
  EXPECT_EQ(retry->envs.size(), 3u);
}

TEST_F(OneToOneSend, WithTheSessionInPlaceStoppedRelaysGiveTheState) {
  ASSERT_EQ(outcome(send("m-0", "first")), "AcceptedByRelay");
  PrimaryReader b(b_);
  for (const auto& envelope : held_by(0)) ASSERT_TRUE(b.open(envelope, a_));

  const struct {
    size_t stopped;
    std::string state;
  } cases[] = {{1, "AcceptedByRelay"}, {2, "Degraded"}, {5, "Failed"}};
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "m-" + std::to_string(++n);
    for (size_t i = 0; i < c.stopped; ++i) relays_.stop(relay_of(i));
    EXPECT_EQ(outcome(send(id, "text " + id)), c.state) << c.stopped;
    EXPECT_EQ(row_status(id), c.state);
    for (size_t i = 0; i < c.stopped; ++i) relays_.restart(relay_of(i));
    if (c.stopped == relays_.size()) continue;
    const auto pair = pair_mailbox();
    auto held = held_by(relays_.size() - 1, pair.mailbox_id, pair.owner_tag);
    ASSERT_FALSE(held.empty()) << "on the pair mailbox";
    EXPECT_EQ(held.back().header.envelope_id, id);
    auto opened = b.open(held.back(), a_);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->text, "text " + id);
  }
  EXPECT_EQ(MUST(messenger_store::list_chat_messages(a_.db(), kBobChat)).size(), 4u);
}

TEST_F(OneToOneSend, TwoListedDevicesGetACopyEachAlsoAfterAStopInMidFanOut) {
  std::vector<OtherDevice> devices;
  devices.emplace_back('a');
  devices.emplace_back('b');
  std::vector<SendTarget> listed;
  for (const auto& device : devices) listed.push_back(device.entry());
  const messaging::ContactDevices lookup = [&](auto&&...) { return std::optional(listed); };

  // A first fan-out stops after the first device's copy went to three relays.
  std::stop_source stop;
  const messaging::CopyWriter stopping = [&](const proto::EnqueueRequest& request,
                                             relay_receipts::WriteQuorum& quorum) {
    const auto three = std::span<const rc::RelayClient>(swarm_.clients).first(3);
    const uint64_t unproven = messaging::enqueue_over_swarm(three, a_.db(), request, quorum);
    stop.request_stop();
    return unproven;
  };
  const messaging::SwarmSend first{.contact_id = "bob",
                                   .chat_id = kBobChat,
                                   .recipient_mailbox = kBobMailbox,
                                   .message_id = "m-1",
                                   .plaintext = base::as_bytes(std::string_view("to both"))};
  (void)messaging::send_fanout_with_term(swarm_.relay_keys, a_.db(), a_.own(), {}, first, listed,
                                         a_.history_key(), swarm_.clients, 3600, stopping,
                                         stop.get_token());
  EXPECT_EQ(row_status("m-1"), std::nullopt);

  ASSERT_EQ(outcome(send("m-1", "to both", lookup)), "AcceptedByRelay");
  EXPECT_EQ(row_status("m-1"), "AcceptedByRelay");
  // The second device meets A here first, so the own card goes to both ahead of the text.
  EXPECT_EQ(held_by(4).size(), 4u) << "the re-run's two cards and two copies";
  const auto all = held_by(0);
  ASSERT_EQ(all.size(), 5u) << "the stopped run's copy and the re-run's four";
  std::vector<size_t> opened(devices.size(), 0), cards(devices.size(), 0);
  for (const auto& envelope : all) {
    for (size_t d = 0; d < devices.size(); ++d) {
      auto payload = devices[d].open_copy(envelope, a_);
      if (!payload) continue;
      if (auto card = messaging::parse_contact_card(*payload)) {
        EXPECT_EQ(card->first, kAliceMailbox);
        EXPECT_EQ(opened[d], d == 0 ? 1u : 0u) << "the card goes ahead of the re-run's copy";
        ++cards[d];
        continue;
      }
      EXPECT_EQ(std::string(base::as_text(*payload)), "to both");
      ++opened[d];
    }
  }
  EXPECT_EQ(opened, (std::vector<size_t>{2, 1}));
  EXPECT_EQ(cards, (std::vector<size_t>{1, 1}));
  EXPECT_FALSE(cache_.contains("bob")) << "a fan-out leaves the cache alone";
}

TEST(OneToOneGhostSend, ATextAlongTheRouteIsDegradedAndLandsAtTheTerminalOnly) {
  std::vector<PlainRelay> relays;
  std::vector<sr::testing::RelayEndpoint> entries;
  SenderProfile a;
  PeerDevice b;
  auto publication = b.publication(6);
  for (int i = 0; i < 3; ++i) {
    auto relay = start_plain_relay({{"TAVRIN_RELAY_FORWARD_ALLOW_LOOPBACK", "1"}});
    ASSERT_TRUE(relay);
    publish_bundle(MUST(rc::RelayClient::with_transport(relay->base, {})), kBobMailbox, kBobOwner,
                   publication.header_blob(), publication.signature_blob(),
                   {publication.one_time_blobs()[2 * size_t(i)],
                    publication.one_time_blobs()[2 * size_t(i) + 1]});
    entries.push_back(sr::testing::endpoint("relay" + std::to_string(i), relay->base));
    relays.push_back(std::move(*relay));
  }
  ASSERT_TRUE(sr::store_chain_swarm(a.db(), sr::testing::fresh_chain_swarm(entries)));
  a.contact("bob", "Unverified");
  a.blob("my_mailbox", kAliceMailbox);
  const auto members = sr::swarm_bases(a.db(), kBobMailbox, false).value();
  ASSERT_EQ(members.size(), 3u);

  rc::TransportConfig ghost;
  ghost.require_tls_hops = true;
  std::map<std::string, messenger_crypto::MessengerSession> cache;
  const messaging::ContactDevices never = [](auto&&...) {
    ADD_FAILURE() << "ghost mode asked for the device list";
    return std::optional<std::vector<SendTarget>>();
  };
  EXPECT_EQ(outcome(messaging::cached_send_once(
                a.db(), a.history_key(), ghost, cache,
                {.contact_id = "bob",
                 .contact_mailbox = kBobMailbox,
                 .chat_id = kBobChat,
                 .message_id = "m-ghost",
                 .text = base::as_bytes(std::string_view("along the route"))},
                {}, never)),
            "Degraded");
  auto held_at = [&](const std::string& base) {
    return MUST(MUST(rc::RelayClient::with_transport(base, {}))
                    .poll_mailbox({std::string(kBobMailbox), kBobOwner, {}, 10}));
  };
  EXPECT_TRUE(held_at(members[0]).empty());
  EXPECT_TRUE(held_at(members[1]).empty());
  const auto held = held_at(members[2]);
  ASSERT_EQ(held.size(), 3u) << "the card, the text and the pair root";
  PrimaryReader reader(b);
  auto card = reader.open(held[0], a);
  ASSERT_TRUE(card);
  EXPECT_TRUE(messaging::parse_contact_card(base::as_bytes(card->text)));
  EXPECT_EQ(held[1].header.envelope_id, "m-ghost");
  auto opened = reader.open(held[1], a);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->text, "along the route");
  EXPECT_FALSE(messaging::load_first_set_retry(a.db(), "bob")) << "an onion first set arms no retry";
  EXPECT_TRUE(cache.contains("bob"));

  // Restored from a backup, the stored session may not send: a new one is set up before the
  // sealing, and the text goes between the card and the pair root again, now on the pair
  // mailbox.
  cache.clear();
  MUST(messenger_store::mark_all_crypto_sessions_stale(a.db()));
  EXPECT_EQ(outcome(messaging::cached_send_once(
                a.db(), a.history_key(), ghost, cache,
                {.contact_id = "bob",
                 .contact_mailbox = kBobMailbox,
                 .chat_id = kBobChat,
                 .message_id = "m-ghost-2",
                 .text = base::as_bytes(std::string_view("on a new session"))},
                {}, never)),
            "Degraded");
  EXPECT_TRUE(MUST(messenger_store::crypto_session_send_allowed(a.db(), "bob", "primary")));
  const auto pair = pair_mailbox_of(a);
  const auto pair_members = sr::swarm_bases(a.db(), pair.mailbox_id, false).value();
  ASSERT_EQ(pair_members.size(), 3u);
  const auto renewed = MUST(MUST(rc::RelayClient::with_transport(pair_members[2], {}))
                                .poll_mailbox({pair.mailbox_id, pair.owner_tag, {}, 10}));
  ASSERT_EQ(renewed.size(), 3u) << "the card, the text and the pair root";
  PrimaryReader fresh(b);
  auto recard = fresh.open(renewed[0], a);
  ASSERT_TRUE(recard) << "a new session's first message";
  EXPECT_TRUE(messaging::parse_contact_card(base::as_bytes(recard->text)));
  EXPECT_EQ(renewed[1].header.envelope_id, "m-ghost-2");
  auto reopened = fresh.open(renewed[1], a);
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->text, "on a new session");
}

}  // namespace
}  // namespace e2e
