// Account-envelope decryption on real profile databases, with pages of envelopes built as peers,
// the account's own devices and the mailbox's other traffic build them.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/clock.h"
#include "base/encoding.h"
#include "core_crypto/testing/fixed_keys.h"
#include "json/codec.h"
#include "mailbox.h"
#include "messenger_app/decryption/envelope_steps.h"
#include "messenger_app/groups/payloads.h"
#include "messenger_app/inbound/staging.h"
#include "messenger_app/messaging/attachment_descriptor.h"
#include "messenger_app/messaging/first_set_retry.h"
#include "messenger_app/messaging/inner_payload.h"
#include "messenger_app/messaging/padded_frame.h"
#include "messenger_app/messaging/peer_wrap_key.h"
#include "messenger_app/messaging/pinned_identity.h"
#include "messenger_app/registration/contact_devices.h"
#include "messenger_app/screening/bound_blob.h"
#include "messenger_app/screening/envelope_unwrap.h"
#include "messenger_app/screening/first_accept.h"
#include "messenger_app/screening/handled_markers.h"
#include "messenger_app/screening/sender_attribution.h"
#include "messenger_app/swarm_routing/testing/relay_lists.h"
#include "messenger_app/testing/scripted_relay.h"
#include "messenger_crypto/encrypted_envelope.h"
#include "messenger_registration/mailbox_pair.h"
#include "messenger_relay_protocol/prekeys.h"
#include "messenger_store/contacts.h"
#include "messenger_store/sessions.h"
#include "messenger_store/staging.h"

namespace messenger_app::messaging {
namespace {

using testing::kOtherTag;
using testing::kOwnTag;
using testing::Mailbox;
using testing::Page;
using testing::text_bytes;
namespace store = messenger_store;
namespace mp = messenger_registration::mailbox_pair;

std::string replaced(std::string text, std::string_view placeholder, std::string_view value) {
  for (size_t at; (at = text.find(placeholder)) != std::string::npos;)
    text.replace(at, placeholder.size(), value);
  return text;
}

// What a batch commits for an envelope of alice before a crash: the advanced session, the bound
// record and the staged row with its chat row, in one transaction; nothing is dispatched.
void commit_without_dispatch(Mailbox& m, const testing::Envelope& envelope) {
  auto record = MUST(wire_json::from_json<messenger_crypto::EncryptedEnvelope>(
      *unwrap_own(m.me.db(), envelope.payload.sealed_blob)));
  auto& session = m.kept.find("alice")->second;
  auto frame = MUST(session.decrypt(record.sealed));
  const auto plain = MUST(bound_plain(frame.view(), base::as_bytes(envelope.header.envelope_id)));
  store::TxScope tx = MUST(m.me.db().immediate_tx());
  MUST(store::put_crypto_session(m.me.db(), {.contact_id = "alice",
                                             .device_id = kPrimarySlot,
                                             .session_id = session.session_id(),
                                             .session_blob = session.serialize().view(),
                                             .trust_state = "Verified",
                                             .safety_number_hash = "-"}));
  MUST(record_bound_blob(m.me.db(), envelope));
  MUST(inbound::stage(m.me.db(), m.me.history_key(), envelope, "alice", "chat-alice", kPrimarySlot,
                      kPrimarySlot, session, plain, false));
  MUST(tx.commit());
}

// Views of literals and plain function pointers: the table builds no strings and no
// std::function of its own.
struct Scenario {
  std::string_view name;
  // Prepares the profile (it may run earlier pages) and gives the page to decrypt.
  Page (*page)(Mailbox&);
  size_t delivered;
  std::vector<std::string_view> acknowledged;
  std::string_view markers;
  std::string_view rows;
  std::string_view sessions;
  std::string_view identity = "same";  // of the slot
  std::string_view calls;
  bool unreadable_noted = false;
  std::string_view slot = kPrimarySlot;
  bool over_onion = false;
  void (*also)(Mailbox&) = nullptr;
};

// In every scenario alice is a contact with a stored session, "{bob}" stands for the contact
// request bob's first contact makes, and the calls begin with the batch's attachment retry.
const std::vector<Scenario>& scenarios() {
  static const std::vector<Scenario> table = {
      {.name = "cover traffic is marked and left on the relay",
       .page = [](Mailbox& m) -> Page {
         auto cover = testing::cover_of(m.me.db());
         cover.header.envelope_id = "env-cover";
         return {cover};
       },
       .delivered = 0,
       .acknowledged = {},
       .markers = "env-cover\n",
       .rows = "",
       .sessions = "alice primary same\n",
       .calls = "attachments:all "},
      {.name = "a blob wrapped to a foreign key is marked",
       .page = [](Mailbox& m) -> Page {
         auto sent = m.peers["alice"].send("env-foreign", text_bytes("hi"), {.wrapped = false});
         return {testing::relay_envelope("env-foreign",
                                         testing::foreign_wrap(sent.payload.sealed_blob))};
       },
       .delivered = 0,
       .acknowledged = {},
       .markers = "env-foreign\n",
       .rows = "",
       .sessions = "alice primary same\n",
       .calls = "attachments:all "},
      {.name = "group messages, raw or wrapped, are left alone; group controls are marked",
       .page = [](Mailbox& m) -> Page {
         const std::string message = std::string(groups::kMessageTag) + "{}";
         return {testing::relay_envelope("env-group-raw", text_bytes(message)),
                 m.wrapped_to_me("env-group-wrapped", message),
                 m.wrapped_to_me("env-group-dist", std::string(groups::kDistributionTag) + "{}"),
                 m.wrapped_to_me("env-group-legacy", std::string("\0TGRPM1\0{}", 10)),
                 m.wrapped_to_me("env-group-future", std::string("\0TGRPK9\0{}", 10))};
       },
       .delivered = 0,
       .acknowledged = {},
       .markers = "env-group-dist\nenv-group-future\nenv-group-legacy\n",
       .rows = "",
       .sessions = "alice primary same\n",
       .calls = "attachments:all "},
      {.name = "unwrapped bytes that are no Olm message record are marked",
       .page = [](Mailbox& m) -> Page {
         return {m.wrapped_to_me("env-json", R"({"suite":"OlmV1"})"),
                 m.wrapped_to_me("env-junk", "junk bytes")};
       },
       .delivered = 0,
       .acknowledged = {},
       .markers = "env-json\nenv-junk\n",
       .rows = "",
       .sessions = "alice primary same\n",
       .calls = "attachments:all "},
      {.name = "a copy for another own device opened by a shared session changes nothing",
       .page = [](Mailbox& m) -> Page {
         return {m.peers["alice"].send(
             "env-copy", mark_for_device(kOtherTag, base::as_bytes("for the laptop")))};
       },
       .delivered = 0,
       .acknowledged = {},
       .markers = "env-copy\n",
       .rows = "",
       .sessions = "alice primary same\n",
       .calls = "attachments:all "},
      {.name = "after a copy for another device the shared session still holds its key",
       .page = [](Mailbox& m) -> Page {
         auto& alice = m.peers["alice"];
         return {alice.send("env-copy", mark_for_device(kOtherTag, base::as_bytes("laptop"))),
                 alice.send("env-after", text_bytes("for everyone"))};
       },
       .delivered = 1,
       .acknowledged = {"env-after"},
       .markers = "env-copy\n",
       .rows = "chat-alice env-after in Fetched for everyone\n",
       .sessions = "alice primary moved\n",
       .calls = "attachments:all attachments:chat-alice receipt:alice/env-after ",
       .also =
           [](Mailbox& m) {
             // The copy was never processed here: its message key stays in the stored session.
             auto row = MUST(store::get_crypto_session(m.me.db(), "alice", kPrimarySlot));
             ASSERT_TRUE(row);
             auto stored = MUST(
                 messenger_crypto::MessengerSession::deserialize(row->session_blob.view(), ""));
             EXPECT_TRUE(stored.decrypt(m.sent_record("env-copy")));
           }},
      {.name = "the copy for this device is delivered",
       .page = [](Mailbox& m) -> Page {
         return {
             m.peers["alice"].send("env-mine", mark_for_device(kOwnTag, base::as_bytes("for me")))};
       },
       .delivered = 1,
       .acknowledged = {"env-mine"},
       .markers = "",
       .rows = "chat-alice env-mine in Fetched for me\n",
       .sessions = "alice primary moved\n",
       .calls = "attachments:all attachments:chat-alice receipt:alice/env-mine "},
      {.name = "the older \"#tag\" id of another device is left without a marker, this "
               "device's is delivered",
       .page = [](Mailbox& m) -> Page {
         return {
             m.peers["alice"].send(testing::tagged_id("env-t1", kOtherTag), text_bytes("not mine")),
             m.peers["alice"].send(testing::tagged_id("env-t2", kOwnTag), text_bytes("mine"))};
       },
       .delivered = 1,
       .acknowledged = {"env-t2#3f6671292627"},
       .markers = "",
       .rows = "chat-alice env-t2#3f6671292627 in Fetched mine\n",
       .sessions = "alice primary moved\n",
       .calls = "attachments:all attachments:chat-alice receipt:alice/env-t2#3f6671292627 "},
      {.name = "a handled envelope is acknowledged again, never decrypted again",
       .page = [](Mailbox& m) -> Page {
         const Page page = {m.peers["alice"].send("env-1", text_bytes("hello"))};
         MUST(m.run(page));
         return page;
       },
       .delivered = 0,
       .acknowledged = {"env-1"},
       .markers = "",
       .rows = "chat-alice env-1 in Fetched hello\n",
       .sessions = "alice primary same\n",
       .calls = "attachments:all "},
      {.name = "a handled id with another blob is neither acknowledged nor processed",
       .page = [](Mailbox& m) -> Page {
         MUST(m.run({m.peers["alice"].send("env-1", text_bytes("hello"))}));
         return {m.peers["alice"].send("env-1", text_bytes("changed"))};
       },
       .delivered = 0,
       .acknowledged = {},
       .markers = "",
       .rows = "chat-alice env-1 in Fetched hello\n",
       .sessions = "alice primary same\n",
       .calls = "attachments:all "},
      {.name = "a handled cover whose first byte reads as a wrap version is acknowledged",
       .page = [](Mailbox& m) -> Page {
         // Its blob opens under no envelope key held here and begins as a wrap to another
         // device would; being a cover, it is no copy that any device needs.
         auto cover = testing::cover_beginning_as_a_wrap(m.me.db(), true);
         cover.header.envelope_id = "env-cover";
         MUST(record_bound_blob(m.me.db(), cover));
         const std::vector<std::string> handled{"env-cover"};
         mark_handled(m.me.db(), handled);
         return {cover};
       },
       .delivered = 0,
       .acknowledged = {"env-cover"},
       .markers = "",
       .rows = "",
       .sessions = "alice primary same\n",
       .calls = "attachments:all "},
      {.name = "two first messages of one new sender: a contact request and its session",
       .page = [](Mailbox& m) -> Page {
         auto& bob = m.peers["bob"];
         bob.start_session(m.me.bundle());
         return {bob.send("env-b1", text_bytes("hi")), bob.send("env-b2", text_bytes("again"))};
       },
       .delivered = 2,
       .acknowledged = {"env-b1", "env-b2"},
       .markers = "",
       .rows = "{bob} env-b1 in Fetched hi\n{bob} env-b2 in Fetched again\n",
       .sessions = "alice primary same\n{bob} primary new\n",
       .identity = "replaced",
       .calls = "attachments:all attachments:{bob} receipt:{bob}/env-b1 attachments:{bob} "
                "receipt:{bob}/env-b2 ",
       .also =
           [](Mailbox& m) {
             const std::string bob = testing::request_contact(m.peers["bob"]);
             EXPECT_EQ(m.me.trust(bob), "PendingInbound");
             EXPECT_EQ(MUST(store::list_chat_threads(m.me.db())).size(), 2u);
           }},
      {.name = "a pinned contact's first message opens its session and adopts its opening key",
       .page = [](Mailbox& m) -> Page {
         auto& carol = m.pinned("carol");
         carol.start_session(m.me.bundle());
         return {carol.send("env-c1", text_bytes("hello, it is carol"))};
       },
       .delivered = 1,
       .acknowledged = {"env-c1"},
       .markers = "",
       .rows = "chat-carol env-c1 in Fetched hello, it is carol\n",
       .sessions = "alice primary same\ncarol primary new\n",
       .identity = "replaced",
       .calls = "attachments:all attachments:chat-carol receipt:carol/env-c1 ",
       .also =
           [](Mailbox& m) {
             auto wrap = peer_wrap_key(m.me.db(), "carol", kPrimaryDevice);
             ASSERT_TRUE(wrap);
             EXPECT_TRUE(*wrap == m.peers["carol"].wrap.public_key());
           }},
      {.name = "a message of an own device's session: no thread, no opening key, no receipt",
       .page = [](Mailbox& m) -> Page {
         return {m.own_laptop().send("env-s", text_bytes("from my laptop"))};
       },
       .delivered = 1,
       .acknowledged = {"env-s"},
       .markers = "",
       .rows = "self-devices env-s in Fetched from my laptop\n",
       .sessions = "alice primary same\nself-devices 00112233445566ff moved\n",
       .calls = "attachments:all attachments:self-devices ",
       .also =
           [](Mailbox& m) {
             for (const auto& thread : MUST(store::list_chat_threads(m.me.db())))
               EXPECT_NE(thread.chat_id, "self-devices");
             EXPECT_FALSE(MUST(store::get_crypto_contact_trust(m.me.db(), "self-devices")));
           }},
      {.name = "an empty page still finishes what was staged and retries attachments",
       .page = [](Mailbox& m) -> Page {
         commit_without_dispatch(m, m.peers["alice"].send("env-r", text_bytes("are you there?")));
         return {};
       },
       .delivered = 1,
       .acknowledged = {},
       .markers = "",
       .rows = "chat-alice env-r in Fetched are you there?\n",
       .sessions = "alice primary same\n",
       .calls = "attachments:chat-alice receipt:alice/env-r attachments:all "},
      {.name = "a first message for a key this identity never had is refused and noted",
       .page = [](Mailbox& m) -> Page {
         testing::RecipientProfile other;
         auto& eve = m.peers["eve"];
         eve.start_session(other.bundle());
         return {m.rewrapped(eve.send("env-e", text_bytes("hi"), {.wrapped = false}))};
       },
       .delivered = 0,
       .acknowledged = {},
       .markers = "env-e\n",
       .rows = "",
       .sessions = "alice primary same\n",
       .calls = "attachments:all ",
       .unreadable_noted = true},
      {.name = "a normal message of a session no longer kept is refused and noted",
       .page = [](Mailbox& m) -> Page {
         auto& session = m.kept.find("alice")->second;
         m.peers["alice"].hear(
             MUST(session.try_encrypt(messenger_crypto::PlainMessage(std::string_view("ok")))));
         m.me.execute("DELETE FROM crypto_sessions WHERE contact_id = 'alice'");
         return {m.peers["alice"].send("env-n", text_bytes("after your reply"))};
       },
       .delivered = 0,
       .acknowledged = {},
       .markers = "env-n\n",
       .rows = "",
       .sessions = "",
       .calls = "attachments:all ",
       .unreadable_noted = true},
      {.name = "a frame bound to another envelope leaves its session as it was",
       .page = [](Mailbox& m) -> Page {
         return {m.peers["alice"].send("env-u", text_bytes("moved"), {.bound_to = "env-other"})};
       },
       .delivered = 0,
       .acknowledged = {},
       .markers = "env-u\n",
       .rows = "",
       .sessions = "alice primary same\n",
       .calls = "attachments:all "},
      {.name = "a first contact bound to another envelope leaves no trace",
       .page = [](Mailbox& m) -> Page {
         auto& bob = m.peers["bob"];
         bob.start_session(m.me.bundle());
         return {bob.send("env-bu", text_bytes("hi"), {.bound_to = "env-other"})};
       },
       .delivered = 0,
       .acknowledged = {},
       .markers = "env-bu\n",
       .rows = "",
       .sessions = "alice primary same\n",
       .calls = "attachments:all ",
       .also =
           [](Mailbox& m) {
             EXPECT_FALSE(m.me.trust(testing::request_contact(m.peers["bob"])));
             EXPECT_EQ(m.me.blob_text(kFirstMessageGuardKey), m.guard_at_baseline)
                 << "a replay marker stayed";
           }},
      // The session is the sender's primary one, as from the account mailbox, so that the
      // answer goes back in it; its receipt is handled (held while the request is pending) alike.
      {.name = "the request mailbox accepts under its own account into the sender's primary session",
       .page = [](Mailbox& m) -> Page {
         auto& bob = m.peers["bob"];
         bob.start_session(m.me.bundle(kRequestSlot));
         return {bob.send("env-q", text_bytes("may I?"))};
       },
       .delivered = 1,
       .acknowledged = {"env-q"},
       .markers = "",
       .rows = "{bob} env-q in Fetched may I?\n",
       .sessions = "alice primary same\n{bob} primary new\n",
       .identity = "replaced",
       .calls = "attachments:all attachments:{bob} receipt:{bob}/env-q ",
       .slot = kRequestSlot,
       .also =
           [](Mailbox& m) {
             EXPECT_EQ(m.identity_state(kPrimarySlot), "same");
             const auto staged = MUST(store::list_inbound_pending(m.me.db()));
             EXPECT_TRUE(staged.empty());
           }},
      {.name = "a message heard in a pair mailbox of the announced root ends the first-set "
               "retry",
       .page = [](Mailbox& m) -> Page {
         const PairRoot root(std::array<uint8_t, 32>{0x0a});
         const FirstSetEnvelope sent[] = {{"m-1", {1, 2, 3}}};
         first_set_retry_arm(m.me.db(), "alice", "chat-alice", "mb-first", "m-1", root, 30'000,
                             sent, 1'000);
         EXPECT_TRUE(load_first_set_retry(m.me.db(), "alice"));
         const std::string pair_mailbox = mp::pair_mailbox(mp::pair_key(root.view()), 3);
         return {m.peers["alice"].send("env-p", text_bytes("in our pair mailbox"),
                                       {.mailbox = pair_mailbox})};
       },
       .delivered = 1,
       .acknowledged = {"env-p"},
       .markers = "",
       .rows = "chat-alice env-p in Fetched in our pair mailbox\n",
       .sessions = "alice primary moved\n",
       .calls = "attachments:all attachments:chat-alice receipt:alice/env-p ",
       .also = [](Mailbox& m) { EXPECT_FALSE(load_first_set_retry(m.me.db(), "alice")); }},
      {.name = "a page polled over an onion route stages for ghost mode and sends no receipt",
       .page = [](Mailbox& m) -> Page {
         AttachmentDescriptor photo{.blob_id = "blob-1",
                                    .size = 3,
                                    .hash = "00",
                                    .nonce = base::Bytes(24, 1),
                                    .key = base::Bytes(32, 2),
                                    .filename = "photo.jpg",
                                    .mime = "image/jpeg"};
         return {m.peers["alice"].send("env-o", attachment_plaintext(photo))};
       },
       .delivered = 1,
       .acknowledged = {"env-o"},
       .markers = "",
       .rows = "",  // checked below
       .sessions = "alice primary moved\n",
       .calls = "attachments:all attachments:chat-alice ",
       .over_onion = true,
       .also =
           [](Mailbox& m) {
             EXPECT_NE(m.rows().find(inbound::kAttachmentGhostRefused), std::string::npos)
                 << m.rows();
           }},
  };
  return table;
}

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

class AccountEnvelopeKinds : public ::testing::TestWithParam<Scenario> {};

TEST_P(AccountEnvelopeKinds, EachEndsAsItShould) {
  const Scenario& scenario = GetParam();
  Mailbox m;
  const Page page = scenario.page(m);
  m.take_baseline();
  auto outcome = m.run(page, scenario.slot, scenario.over_onion);
  ASSERT_TRUE(outcome) << debug(outcome.error());
  std::string bob;
  if (auto found = m.peers.find("bob"); found != m.peers.end())
    bob = testing::request_contact(found->second);
  const auto expect = [&](std::string_view text) {
    return replaced(std::string(text), "{bob}", bob);
  };
  EXPECT_EQ(outcome->delivered, scenario.delivered);
  EXPECT_EQ(outcome->acknowledge, std::vector<std::string>(scenario.acknowledged.begin(),
                                                           scenario.acknowledged.end()));
  EXPECT_EQ(m.markers(), scenario.markers);
  if (!scenario.over_onion) {
    EXPECT_EQ(m.rows(), expect(scenario.rows));
  }
  EXPECT_EQ(m.sessions(), expect(scenario.sessions));
  EXPECT_EQ(m.identity_state(scenario.slot), scenario.identity);
  EXPECT_EQ(m.calls, expect(scenario.calls));
  EXPECT_EQ(m.unreadable_noted(), scenario.unreadable_noted);
  EXPECT_TRUE(m.staged().empty()) << "a dispatched envelope stayed staged";
  for (std::string_view id : scenario.acknowledged)
    EXPECT_TRUE(MUST(already_handled(m.me.db(), id))) << id;
  if (scenario.also) scenario.also(m);
}

INSTANTIATE_TEST_SUITE_P(AccountEnvelopes, AccountEnvelopeKinds, ::testing::ValuesIn(scenarios()));

// A profile that pins Anna and knows her mailbox, whose swarm is one scripted relay, and (with
// `account_key`) her account key `account`; her laptop, which she may link, writes to it.
struct AnnaLinksALaptop {
  AnnaLinksALaptop(const core_crypto::signatures::KeyPair& her_account, bool account_key)
      : account(her_account) {
    if (!swarm_routing::testing::store_swarm_of_bases(m.me.db(), testing::bases_of(relay)))
      std::abort();
    m.me.blob("mb:anna", "mb-anna0000000000");
    const auto& key = account.public_key_bytes();
    if (account_key)
      m.me.blob(registration::contact_account_pubkey_key("anna"),
                base::as_text(base::ByteView(key)));
  }

  // Her device list as her mailbox's swarm serves it: her own device, and the laptop when it is
  // linked, signed by `signer`.
  std::string list(const core_crypto::signatures::KeyPair& signer, uint64_t version,
                   bool with_laptop) {
    const auto& key = signer.public_key_bytes();
    registration::DeviceList signed_list{.account_pubkey = base::Bytes(key.begin(), key.end()),
                                         .version = version};
    signed_list.devices.push_back(
        {.device_pubkey = base::Bytes(32, 1),
         .prekey_bundle = MUST(anna.identity.build_publication(0, 0)).header_blob()});
    if (with_laptop)
      signed_list.devices.push_back(
          {.device_pubkey = base::Bytes(32, 2),
           .prekey_bundle = MUST(laptop.identity.build_publication(0, 0)).header_blob()});
    MUST(signed_list.sign(signer));
    return wire_json::to_json(signed_list);
  }

  // Her list from before the link, version 3, as cached at Unix time `at`.
  void cache_list_without_laptop(int64_t at) {
    m.me.blob(registration::contact_device_list_key("anna"), list(account, 3, false));
    m.me.blob(registration::contact_device_list_time_key("anna"), std::to_string(at));
    m.me.blob(registration::contact_device_list_max_version_key("anna"), "3");
  }

  const core_crypto::signatures::KeyPair& account;
  Mailbox m;
  testing::ScriptedRelays relay = testing::scripted_relays(1);
  testing::PeerSender& anna = m.pinned("anna");
  testing::PeerSender& laptop = m.peers["anna's laptop"];
};

// Anna's own device, pinned here, and a computer she linked to her account, which writes first:
// this profile has cached no list of hers since the link (none at all, or one from before it).
// Before the first message is attributed her list is asked for at her mailbox's swarm; a list
// that her pinned account key signed and that names the computer puts the message in her chat,
// in a session kept for that device. Anything less leaves it a contact request.
TEST(LinkedDeviceFirstMessage, IsTheContactsWhenHerSignedListNamesIt) {
  const auto account = core_crypto::testing::filled_key(0x51);
  const auto stranger = core_crypto::testing::filled_key(0x52);
  struct Case {
    const char* what;
    bool pinned_account = true;
    const core_crypto::signatures::KeyPair* signer = nullptr;  // of the relay's list; Anna's
    bool names_laptop = true;                                  // in the relay's list
    bool cached_before_link = false;  // a list without the computer, fetched ten minutes ago
    bool over_onion = false;
    bool hers = true;
    bool asks = true;
  };
  const Case cases[] = {
      {.what = "no list of hers cached yet"},
      {.what = "a list from before the link cached", .cached_before_link = true},
      {.what = "the relay's list signed by another key", .signer = &stranger, .hers = false},
      {.what = "the relay's list without the computer", .names_laptop = false, .hers = false},
      {.what = "no account key of hers known", .pinned_account = false, .hers = false,
       .asks = false},
      {.what = "polled over onion", .over_onion = true, .hers = false, .asks = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AnnaLinksALaptop a(account, c.pinned_account);
    Mailbox& m = a.m;
    testing::PeerSender& laptop = a.laptop;
    if (c.cached_before_link) a.cache_list_without_laptop(base::unix_seconds() - 600);
    a.relay[0]->answer(200, a.list(c.signer ? *c.signer : account, 4, c.names_laptop));

    // A stranger writes first in the same page: the list his letter was given serves the
    // laptop's, and is not asked for again.
    testing::PeerSender& bob = m.peers["bob"];
    laptop.start_session(m.me.bundle());
    bob.start_session(m.me.bundle());
    m.take_baseline();
    auto outcome = m.run({bob.send("env-b", text_bytes("a stranger")),
                          laptop.send("env-l", text_bytes("writing from my laptop"))},
                         kPrimarySlot, c.over_onion);
    ASSERT_TRUE(outcome) << debug(outcome.error());
    EXPECT_EQ(outcome->delivered, 2u);
    const std::string request = testing::request_contact(laptop);
    const std::string bob_request = testing::request_contact(bob);
    const std::string rows = m.rows();
    const std::string sessions = m.sessions();
    if (!c.over_onion) {
      EXPECT_NE(rows.find((c.hers ? "chat-anna" : request) +
                          " env-l in Fetched writing from my laptop\n"),
                std::string::npos)
          << rows;
      EXPECT_NE(rows.find(bob_request + " env-b in Fetched a stranger\n"), std::string::npos)
          << rows;
    }
    EXPECT_NE(sessions.find((c.hers ? "anna " + base::to_hex(base::Bytes(32, 2))
                                    : request + " primary") +
                            " new\n"),
              std::string::npos)
        << sessions;
    EXPECT_NE(sessions.find(bob_request + " primary new\n"), std::string::npos) << sessions;
    // The list is asked for once; a sender it does not name makes the mailbox's bundle be asked
    // for besides (whose answer here is no bundle).
    const auto received = a.relay[0]->received();
    EXPECT_EQ(std::ranges::count_if(received,
                                    [](const testing::ScriptedRelay::Request& request) {
                                      return request.head.find("/v1/devicelist/") !=
                                             std::string::npos;
                                    }),
              c.asks ? 1 : 0);
    EXPECT_EQ(m.me.trust("anna"), "Verified");
    EXPECT_EQ(m.me.trust(bob_request), "PendingInbound");
    if (!c.hers) {
      EXPECT_EQ(m.me.trust(request), "PendingInbound");
    }
  }
}

// Anna links a laptop just after a stranger wrote, whose letter had her list asked for (it did
// not name the laptop yet): the laptop's first letter, in the next page within the half minute,
// may be hers, so the page leaves it on the relay, held, asking nothing and making no request;
// the page after the half minute asks again and puts it in her chat.
TEST(LinkedDeviceFirstMessage, WaitsForTheListRatherThanBecomingARequest) {
  const auto account = core_crypto::testing::filled_key(0x51);
  AnnaLinksALaptop a(account, true);
  Mailbox& m = a.m;
  testing::PeerSender& laptop = a.laptop;
  const int64_t now = base::unix_seconds();
  a.cache_list_without_laptop(now);
  m.me.blob(registration::contact_device_list_asked_key("anna"), std::to_string(now));
  a.relay[0]->answer(200, a.list(account, 4, true));
  laptop.start_session(m.me.bundle());
  const testing::Envelope letter = laptop.send("env-l", text_bytes("writing from my laptop"));
  const std::string request = testing::request_contact(laptop);

  auto held = m.run({letter});
  ASSERT_TRUE(held) << debug(held.error());
  EXPECT_EQ(held->held, std::optional<std::string>("env-l"));
  EXPECT_TRUE(held->acknowledge.empty());
  EXPECT_EQ(held->delivered, 0u);
  EXPECT_EQ(a.relay[0]->requests(), 0);
  EXPECT_FALSE(MUST(store::get_crypto_contact_trust(m.me.db(), request)).has_value());

  m.me.blob(registration::contact_device_list_asked_key("anna"),
            std::to_string(base::unix_seconds() - registration::kContactDeviceListRecheckSecs));
  auto placed = m.run({letter});
  ASSERT_TRUE(placed) << debug(placed.error());
  EXPECT_FALSE(placed->held);
  EXPECT_EQ(placed->acknowledge, std::vector<std::string>{"env-l"});
  EXPECT_NE(m.rows().find("chat-anna env-l in Fetched writing from my laptop\n"), std::string::npos)
      << m.rows();
  EXPECT_NE(m.sessions().find("anna " + base::to_hex(base::Bytes(32, 2)) + " new\n"),
            std::string::npos)
      << m.sessions();
  EXPECT_FALSE(MUST(store::get_crypto_contact_trust(m.me.db(), request)).has_value());
}

// Anna's account restored on a new computer, whose first letter comes while her mailbox's bundle
// was asked for a moment ago (a stranger's letter made it be): it may be her, so the page leaves
// the letter on the relay, held, rather than make it a contact request; the page after the half
// minute asks again and puts it in her chat, her new key set aside for the user.
TEST(RestoredContactFirstMessage, WaitsForTheBundleRatherThanBecomingARequest) {
  Mailbox m;
  auto relay = testing::scripted_relays(1);
  ASSERT_TRUE(swarm_routing::testing::store_swarm_of_bases(m.me.db(), testing::bases_of(relay)));
  m.pinned("anna");
  m.me.blob("mb:anna", "mb-anna0000000000");
  testing::PeerSender& restored = m.peers["anna restored"];
  const messenger_relay_protocol::PrekeyFetchResult published{
      .signed_prekey_blob = MUST(restored.identity.build_publication(0, 0)).header_blob()};
  relay[0]->answer(200, wire_json::to_json(published));
  restored.start_session(m.me.bundle());
  const testing::Envelope letter = restored.send("env-r", text_bytes("it is me, restored"));

  m.me.blob(contact_bundle_asked_key("anna"), std::to_string(base::unix_seconds()));
  auto held = m.run({letter});
  ASSERT_TRUE(held) << debug(held.error());
  EXPECT_EQ(held->held, std::optional<std::string>("env-r"));
  EXPECT_TRUE(held->acknowledge.empty());
  EXPECT_EQ(held->delivered, 0u);
  EXPECT_EQ(relay[0]->requests(), 0);
  EXPECT_FALSE(MUST(store::get_crypto_contact_trust(m.me.db(), testing::request_contact(restored)))
                   .has_value());

  m.me.blob(contact_bundle_asked_key("anna"),
            std::to_string(base::unix_seconds() - kContactBundleRecheckSecs));
  auto placed = m.run({letter});
  ASSERT_TRUE(placed) << debug(placed.error());
  EXPECT_FALSE(placed->held);
  EXPECT_EQ(placed->acknowledge, std::vector<std::string>{"env-r"});
  EXPECT_NE(m.rows().find("chat-anna env-r in Fetched it is me, restored\n"), std::string::npos)
      << m.rows();
  EXPECT_EQ(m.me.trust("anna"), "IdentityChanged");
}

// Whose session the walk over every stored session, restored as the batch restores them,
// finds for an Olm message text: "contact chat device session-id", or "" when none opens it.
std::string walked_session(Mailbox& m, base::ByteView text) {
  const SenderBook book = MUST(open_sender_book(m.me.db(), {}));
  for (const std::string& contact : book.contacts) {
    const std::string peer = MUST(pinned_curve(m.me.db(), contact)).value_or(std::string());
    std::vector<CandidateSession> candidates;
    append_candidate_sessions(candidates, contact, thread_of_contact(m.me.db(), book.threads, contact),
                              peer, MUST(store::list_crypto_sessions_all(m.me.db(), contact)));
    for (CandidateSession& candidate : candidates)
      if (candidate.session.clone().decrypt(text))
        return candidate.contact_id + " " + candidate.chat_id + " " + candidate.device_name + " " +
               candidate.session.session_id();
  }
  return "";
}

// The one session an envelope names is the one the walk finds: a pre-key message names its
// session, a normal message the chain a committed message of its session was on. A message on a
// chain not heard before, or of no stored session, names none, and the batch walks.
TEST(AccountEnvelopes, AnEnvelopeIsTriedFirstOnTheSessionTheWalkWouldFind) {
  Mailbox m;
  for (const char* name : {"alice", "bob", "carol"}) m.known(name);
  m.pinned("dave");
  // This side answers bob: its stored session moves on, so bob's next message starts a chain.
  auto answer = [&](const std::string& name) {
    auto& session = m.kept.find(name)->second;
    m.peers[name].hear(
        MUST(session.try_encrypt(messenger_crypto::PlainMessage(std::string_view("ok")))));
    MUST(store::put_crypto_session(m.me.db(), {.contact_id = name,
                                               .device_id = kPrimarySlot,
                                               .session_id = session.session_id(),
                                               .session_blob = session.serialize().view(),
                                               .trust_state = "Verified",
                                               .safety_number_hash = "-"}));
  };
  struct Case {
    std::string what, sender, id;
    std::function<void()> before;
    bool placed;
  } cases[] = {
      {"a pre-key message of a kept session", "carol", "env-1", nullptr, true},
      {"a message starting a chain", "bob", "env-2", [&] { answer("bob"); }, false},
      {"the next message on that chain", "bob", "env-3", nullptr, true},
      {"another pre-key message of a kept session", "alice", "env-4", nullptr, true},
      {"a first message, of no kept session", "dave", "env-5",
       [&] { m.peers["dave"].start_session(m.me.bundle()); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.before) c.before();
    const Page page = {m.peers[c.sender].send(c.id, text_bytes(c.what))};
    const base::Bytes text = MUST(wire_json::from_json<messenger_crypto::EncryptedEnvelope>(
                                      *unwrap_own(m.me.db(), page.front().payload.sealed_blob)))
                                 .sealed;
    const auto route = messenger_crypto::MessengerSession::route_of(text);
    ASSERT_TRUE(route);
    const SenderBook book = MUST(open_sender_book(m.me.db(), {}));
    std::optional<CandidateSession> placed = MUST(place_account_envelope(m.me.db(), book, *route));
    const std::string walked = walked_session(m, text);
    if (c.placed) {
      ASSERT_TRUE(placed);
      EXPECT_EQ(placed->contact_id + " " + placed->chat_id + " " + placed->device_name + " " +
                    placed->session.session_id(),
                walked);
    } else {
      EXPECT_FALSE(placed);
    }
    // Placed or walked, the batch takes the message.
    EXPECT_EQ(MUST(m.run(page)).acknowledge, std::vector<std::string>{c.id});
    EXPECT_NE(m.rows().find(c.what), std::string::npos) << m.rows();
  }
}

}  // namespace
}  // namespace messenger_app::messaging
