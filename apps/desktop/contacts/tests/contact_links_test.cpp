// The own invite link and adding contacts from pasted links, over real profile databases: the
// network check against a verified relay list, the self check over every open identity, the
// contact id a link is filed under and the pinned key.
#include "app_lib/contacts/contact_links.h"

#include <gtest/gtest.h>

#include "app_lib/contacts/own_mailbox.h"
#include "contacts_fixture.h"
#include "messenger_app/face/contacts.h"
#include "messenger_app/face/core_session.h"
#include "messenger_app/face/testing/fake_session.h"
#include "messenger_app/face/testing/profile_store.h"
#include "messenger_app/swarm_routing/testing/relay_lists.h"
#include "messenger_app/testing/contact_links.h"
#include "messenger_store/chats.h"
#include "messenger_store/wipe.h"
#include "qr/testing/decode.h"

namespace app_lib {
namespace {

namespace face = messenger_app::face;
namespace st = messenger_app::swarm_routing::testing;

// Identity key records that differ by their letter.
std::string key(char letter) {
  const std::string part(4, letter);
  return R"({"ed25519_b64":")" + part + R"(","curve25519_b64":")" + part + R"("})";
}
const std::string kKeyA = key('A');

std::string link(std::string_view mailbox, std::string_view key = "", std::string_view name = "") {
  return messenger_app::testing::contact_link_text(mailbox, name, base::as_bytes(key));
}
std::string anchored_link(std::string_view mailbox, std::string_view net) {
  return messenger_app::testing::anchored_link_text(mailbox, base::as_bytes(kKeyA), net);
}
// A request channel's link, naming the account behind it.
std::string code_link(std::string_view mailbox, std::string_view key,
                      const face::InviteAccount& account) {
  return messenger_app::testing::contact_link_text(mailbox, "", base::as_bytes(key), "",
                                                   account.mailbox, account.identity);
}

class ContactLinks : public testing::ContactsFixture {
 protected:
  // Gives the open profile a verified relay list of the network "testnet".
  void join_testnet() {
    face::Relays& relays = face::core_session().relays();
    st::accepted_test_chain();
    st::ListKeys keys;
    ASSERT_TRUE(relays.pin_root_pubkey(db(), keys.root.public_key_bytes()).has_value());
    st::ListTerms terms;
    terms.expires_at = 4'000'000'000;
    std::vector<st::RelayEndpoint> entries;
    for (char c = 'a'; c <= 'e'; ++c)
      entries.push_back(st::endpoint(std::string(1, c), "https://" + std::string(1, c)));
    const std::string json = st::json_of(st::signed_list_v2(keys, entries, terms));
    ASSERT_EQ(
        relays.ingest_relay_list(db(), base::as_bytes(json), {.network = "testnet"}, 1'700'000'000),
        face::SyncOutcome::Updated);
  }
  std::vector<std::string> contact_ids() {
    std::vector<std::string> ids;
    for (const auto& row : MUST(messenger_store::list_crypto_contacts(store_of(db()))))
      ids.push_back(row.contact_id);
    return ids;
  }
};

TEST_F(ContactLinks, OwnLinkOnceTheMailboxIsKnown) {
  EXPECT_EQ(contact_token(*state).error(), kPublishAddressFirst);
  use_relay("http://127.0.0.1:9");
  open();
  EXPECT_EQ(contact_token(*state).error(), kPublishAddressFirst);
  const std::string mailbox = MUST(ensure_mailbox(*state));
  put("profile_name", "Мария");

  auto token = contact_token(*state);
  ASSERT_TRUE(token.has_value()) << token.error();
  auto parsed = face::core_session().contacts().read_contact_link(token->token);
  ASSERT_TRUE(parsed.has_value()) << token->token;
  EXPECT_EQ(parsed->mailbox, mailbox);
  EXPECT_EQ(parsed->name, "");  // the profile name stays out of the link
  EXPECT_FALSE(parsed->identity.empty());
  EXPECT_EQ(parsed->relay, "http://127.0.0.1:9");
  EXPECT_EQ(parsed->network, std::nullopt);
  EXPECT_EQ(qr::testing::decoded_svg(token->qr_svg), token->token);

  // With a verified relay list the link is anchored in the mailbox's swarm.
  join_testnet();
  auto anchored =
      face::core_session().contacts().read_contact_link(MUST(contact_token(*state)).token);
  ASSERT_TRUE(anchored.has_value());
  EXPECT_EQ(anchored->network, "testnet");
}

TEST_F(ContactLinks, RefusedLinksChangeNothing) {
  EXPECT_EQ(add_contact_from_invite(*state, link("mb-friend")).error(), "locked");
  open();
  join_testnet();
  const std::string request =
      MUST(messenger_app::face::core_session().devices().account_request_mailbox(db()));
  put("my_mailbox", "mb-own");
  auto sibling = make_profile(root() / "sibling", "open", testing::seed_of(8));
  ASSERT_TRUE(
      messenger_store::put_blob(store_of(sibling.db), "my_mailbox", base::as_bytes("mb-sibling"))
          .has_value());
  {
    auto backend = state->lock();
    StandbySession standby;
    standby.id = "sibling";
    standby.dir = root() / "sibling";
    standby.db.emplace(std::move(sibling.db));
    backend->standby.push_back(std::move(standby));
  }
  struct Case {
    std::string token;
    std::string refusal;
  };
  const Case cases[] = {
      {"hello", std::string(kNotAnInvite)},
      {"tavrin:c#abc", std::string(kNotAnInvite)},
      {link(" \t"), std::string(kNotAnInvite)},
      {anchored_link("mb-friend", " mainnet "), other_network_refusal("mainnet", "testnet")},
      {link("mb-own"), std::string(kThatIsYou)},
      {link(request), std::string(kThatIsYou)},
      {link("mb-sibling", kKeyA), std::string(kThatIsYou)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(add_contact_from_invite(*state, c.token).error(), c.refusal) << c.token;
  }
  EXPECT_TRUE(contact_ids().empty());
  EXPECT_EQ(entry("mb:mb-friend"), "<absent>");
  EXPECT_EQ(other_network_refusal("mainnet", "testnet"),
            "Эта карточка выпущена в другой сети: «mainnet», а этот профиль привязан к "
            "«testnet». Почтовый ящик из неё здесь не найдётся — попросите карточку из вашей "
            "сети.");

  // The same network passes.
  auto added = add_contact_from_invite(*state, anchored_link("mb-friend", "testnet"));
  ASSERT_TRUE(added.has_value()) << added.error();
  EXPECT_EQ(added->pin, "pinned");
}

// A key the core cannot pin is the answer, and the link leaves no reply mailbox or account
// mailbox behind it.
TEST_F(ContactLinks, APinTheCoreRefusesFilesNothing) {
  open();
  face::testing::FakeSession core;
  services.face_session = &core;
  core.fake_contacts.refusals = {{"file_invited_contact", "database is locked"}};
  const face::InviteAccount account{.mailbox = "mb-anna", .identity = base::to_bytes(key('M'))};
  const std::string token = code_link("mb-req-anna", key('R'), account);
  EXPECT_EQ(add_contact_from_invite(*state, token).error(), "database is locked");
  EXPECT_TRUE(core.fake_contacts.reply_mailboxes.empty());
  services.face_session = nullptr;
  EXPECT_TRUE(contact_ids().empty());
  EXPECT_EQ(entry("card_mb:mb-anna"), "<absent>");
}

TEST_F(ContactLinks, ALinkOfAnotherNetworkIsTakenWhileOursIsUnknown) {
  open();
  auto added = add_contact_from_invite(*state, anchored_link("mb-friend", "mainnet"));
  ASSERT_TRUE(added.has_value()) << added.error();
  EXPECT_EQ(*added, (AddedContactView{"mb-friend", "", "pinned"}));
}

TEST_F(ContactLinks, EachLinkIsFiledUnderTheContactItBelongsTo) {
  open();
  contact("alice", "Verified", kKeyA);
  contact("carol", "Unverified");
  put("mb:carol", "mb-carol");
  contact("blocked-dave", "Blocked");

  struct Case {
    std::string token;
    AddedContactView added;
  };
  const Case cases[] = {
      // Alice's key under a new mailbox: her contact, the key already known.
      {link("mb-alice-2", kKeyA, "Alice"), {"alice", "Alice", "known"}},
      // No key: nothing pinned, no contact row.
      {link("mb-nokey", "", "Nobody"), {"mb-nokey", "Nobody", "none"}},
      {link("mb-bob", key('B')), {"mb-bob", "", "pinned"}},
      {link("mb-bob", key('B')), {"mb-bob", "", "known"}},
      // A mailbox that a contact's reply entry names is that contact's.
      {link("mb-carol", key('C')), {"carol", "", "pinned"}},
      // A different key for a contact that has one: left in place.
      {link("alice", key('D')), {"alice", "", "conflict"}},
      // A blocked contact gets its key and stays blocked.
      {link("blocked-dave", key('E')), {"blocked-dave", "", "pinned"}},
  };
  for (const auto& c : cases) {
    auto added = add_contact_from_invite(*state, c.token);
    ASSERT_TRUE(added.has_value()) << c.token << ": " << added.error();
    EXPECT_EQ(*added, c.added) << c.token;
  }
  EXPECT_EQ(contact_ids(), (std::vector<std::string>{"alice", "carol", "blocked-dave", "mb-bob"}));
  EXPECT_EQ(entry("mb:alice"), "mb-alice-2");  // the first reply mailbox stays
  EXPECT_EQ(entry("mb:mb-bob"), "mb-bob");
  EXPECT_EQ(entry("mb:mb-nokey"), "mb-nokey");
  EXPECT_EQ(MUST(messenger_store::get_crypto_contact_trust(store_of(db()), "carol")), "Unverified");
  EXPECT_EQ(MUST(messenger_store::get_crypto_contact_trust(store_of(db()), "blocked-dave")),
            "Blocked");
  EXPECT_EQ(MUST(messenger_store::get_crypto_contact_identity(store_of(db()), "alice")),
            base::to_bytes(kKeyA));
}

// The account key a link names is kept for its contact, by which the account's other devices are
// known; a key already known stays, and a link whose identity conflicts gives none.
TEST_F(ContactLinks, TheAccountKeyOfALinkIsKeptUnlessOneIsKnownOrThePinConflicts) {
  open();
  contact("alice", "Verified", kKeyA);
  // Keys of 32 bytes that differ by their byte, as the store keeps them.
  const auto account_key = [](char fill) { return std::string(32, fill); };
  put("contact_account_pubkey:alice", account_key('\x11'));
  const auto with_key = [&](std::string_view mailbox, std::string_view identity, char fill) {
    return messenger_app::testing::contact_link_text(mailbox, "", base::as_bytes(identity), "", "",
                                                     {}, base::as_bytes(account_key(fill)));
  };
  struct Case {
    std::string token;
    std::string contact;
    std::string pin;
    std::string kept;
  };
  const Case cases[] = {
      {with_key("mb-bob", key('B'), '\x22'), "mb-bob", "pinned", account_key('\x22')},
      // A key already known stays.
      {with_key("mb-alice-2", kKeyA, '\x33'), "alice", "known", account_key('\x11')},
      {with_key("mb-carol", key('C'), '\x44'), "mb-carol", "pinned", account_key('\x44')},
      // The pin conflicts: the link's account key is not taken either.
      {with_key("mb-carol", key('D'), '\x55'), "mb-carol", "conflict", account_key('\x44')},
      {link("mb-dave", key('E')), "mb-dave", "pinned", "<absent>"},
  };
  for (const auto& c : cases) {
    auto added = add_contact_from_invite(*state, c.token);
    ASSERT_TRUE(added.has_value()) << c.contact << ": " << added.error();
    EXPECT_EQ(added->mailbox, c.contact);
    EXPECT_EQ(added->pin, c.pin) << c.contact;
    EXPECT_EQ(entry("contact_account_pubkey:" + c.contact), c.kept) << c.contact;
  }
}

// An invite code's card writes to the account's request channel under the request key, and
// names the account's mailbox and key behind it. Whichever card of the account comes first,
// each files under one contact, named by the account's key (BLAKE3 of "MMMM", b3sum: 652a17),
// never by the request key's (76c6e8).
TEST_F(ContactLinks, EveryCardOfOneAccountIsFiledUnderOneContactNamedByTheAccountsKey) {
  const std::string account_key = key('M');
  const face::InviteAccount account{.mailbox = "mb-anna", .identity = base::to_bytes(account_key)};
  const std::string code_card = code_link("mb-req-anna", key('R'), account);
  const std::string short_card = link("mb-anna", account_key);
  const std::string full_card = link("mb-anna", account_key, "Анна");
  struct Step {
    std::string token;
    AddedContactView added;
  };
  const struct {
    const char* name;
    bool typed_first;  // a chat opened by the account's mailbox alone came before the cards
    std::vector<Step> steps;
    std::string contact;
  } cases[] = {
      {"the code first",
       false,
       {{code_card, {"mb-req-anna", "", "pinned"}},
        {short_card, {"mb-req-anna", "", "known"}},
        {full_card, {"mb-req-anna", "Анна", "known"}}},
       "mb-req-anna"},
      {"a link first",
       false,
       {{short_card, {"mb-anna", "", "pinned"}}, {code_card, {"mb-anna", "", "known"}}},
       "mb-anna"},
      // The key of the typed mailbox is the account's, which the code names.
      {"the mailbox typed first",
       true,
       {{code_card, {"mb-anna", "", "pinned"}}, {full_card, {"mb-anna", "Анна", "known"}}},
       "mb-anna"},
  };
  open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MUST(store_of(db()).connection().execute(
        "DELETE FROM crypto_contacts; DELETE FROM chat_threads; DELETE FROM security_state "
        "WHERE key LIKE '%mb:%' OR key LIKE 'account_idk:%'"));
    if (c.typed_first) {
      // As opening the chat by the typed mailbox leaves it.
      MUST(messenger_store::put_chat_thread(store_of(db()), "mb-anna", "mb-anna", "Unverified"));
      put("mb:mb-anna", "mb-anna");
    }
    for (const auto& step : c.steps) {
      auto added = add_contact_from_invite(*state, step.token);
      ASSERT_TRUE(added.has_value()) << added.error();
      EXPECT_EQ(*added, step.added);
    }
    EXPECT_EQ(contact_ids(), std::vector<std::string>{c.contact});
    EXPECT_EQ(
        messenger_app::face::core_session().contacts().contact_names(db(), c.contact).key_label,
        "652a17");
    EXPECT_EQ(entry("card_mb:" + c.contact), "mb-anna");
  }
}

// Wiping all contacts takes the key of the account behind a request channel with the rest, so
// the same card added afterwards is a new person's first contact, its key pinned again; a key
// left behind would have made it "known" with nothing pinned.
TEST_F(ContactLinks, ACardAddedAgainAfterAllContactsAreWipedIsPinnedAsANewPersons) {
  const face::InviteAccount account{.mailbox = "mb-anna", .identity = base::to_bytes(key('M'))};
  const std::string code_card = code_link("mb-req-anna", key('R'), account);
  open();
  const AddedContactView pinned{"mb-req-anna", "", "pinned"};
  EXPECT_EQ(MUST(add_contact_from_invite(*state, code_card)), pinned);
  ASSERT_EQ(entry("account_idk:mb-req-anna"), key('M'));

  MUST(messenger_store::wipe_all_contacts(store_of(db())));
  EXPECT_TRUE(MUST(messenger_store::blobs_with_prefix(store_of(db()), "account_idk:")).empty());

  EXPECT_EQ(MUST(add_contact_from_invite(*state, code_card)), pinned);
  EXPECT_EQ(MUST(messenger_store::get_crypto_contact_identity(store_of(db()), "mb-req-anna")),
            base::to_bytes(key('R')));
  EXPECT_EQ(entry("account_idk:mb-req-anna"), key('M'));
}

TEST_F(ContactLinks, ShortCardsAreLookedUpInTheirSwarmElseTheFallback) {
  open();
  face::Session& core = face::core_session();
  const std::string card = "tavrin:c#" + std::string(64, 'a') + "#" + std::string(43, 'A');
  EXPECT_EQ(short_card_bases(core, nullptr, "tavrin:c#nope", "https://r", false).error(),
            kShortCardMalformed);
  EXPECT_EQ(short_card_bases(core, nullptr, card, std::nullopt, false).error(),
            kShortCardNeedsRelay);
  EXPECT_EQ(MUST(short_card_bases(core, nullptr, card, "https://r", false)),
            (std::vector<std::string>{"https://r"}));
  EXPECT_EQ(MUST(short_card_bases(core, &db(), card, "https://r", false)),
            (std::vector<std::string>{"https://r"}));  // no relay list: the fallback
  join_testnet();
  auto bases = MUST(short_card_bases(core, &db(), card, std::nullopt, false));
  EXPECT_FALSE(bases.empty());
  for (const auto& base : bases) EXPECT_TRUE(base.starts_with("https://")) << base;
}

}  // namespace
}  // namespace app_lib
