// The contact list, contact profile, own profile, own mailbox, trust and contact link commands
// called through the dispatcher with JSON as the page calls them, over a real state root and
// SQLCipher profile.
#include <gtest/gtest.h>

#include "app_lib/contacts/contact_links.h"
#include "app_lib/contacts/invite_commands.h"
#include "app_lib/contacts/own_mailbox.h"
#include "app_lib/contacts/own_profile.h"
#include "app_lib/contacts/trust_commands.h"
#include "bindings_fixture.h"
#include "messenger_app/face/core_session.h"
#include "messenger_app/face/testing/profile_store.h"
#include "messenger_app/testing/contact_links.h"
#include "messenger_store/contacts.h"
#include "messenger_store/kv.h"

namespace app_lib::commands {
namespace {

// The helpers seed and read the profile's store directly, so a test can set up trust states and
// check what a command wrote without going through another command. They need an open profile,
// because db() dereferences the optional in the state.
class ContactBindings : public testing::BindingsFixture {
 protected:
  messenger_app::face::Profile& db() { return *state->lock()->db; }
  // A failed ASSERT leaves only this helper, not the test that called it, so the test's later
  // steps still run.
  void contact(std::string_view id, std::string_view trust) {
    ASSERT_TRUE(messenger_store::put_crypto_contact(store_of(db()), id, std::nullopt, {}, trust)
                    .has_value());
  }
  // A key that was never written reads as empty text, which the last test relies on to show that
  // nothing was stored.
  std::string entry(std::string_view key) { return messenger_store::get_text(store_of(db()), key); }
};

using testing::kLocked;
using testing::kNull;

TEST_F(ContactBindings, EachRowAnswersThroughItsFunctionWhileLocked) {
  // No profile is opened here. Plain reads answer with empty values, while the other rows are
  // refused, not all of them with "locked": the malformed short link, for one, gets its own
  // refusal, so it is judged without an open profile.
  walk({
      {"list_contacts", "{}", kLocked},
      {"set_contact_alias", R"({"chatId":"alice","alias":"A"})", kLocked},
      {"get_contact_profile", R"({"chatId":"alice"})", {true, R"({"name":"","img":""})"}},
      {"set_contact_profile", R"({"chatId":"alice","name":"A","img":""})", kLocked},
      {"my_mailbox", "{}", {true, R"("")"}},
      {"get_profile",
       "{}",
       {true, R"({"name":"","avatar":"","avatar_img":"","visibility":"nobody","key_label":""})"}},
      {"set_profile", R"({"name":"A","avatar":"","avatarImg":"","visibility":"nobody"})", kLocked},
      {"ensure_mailbox", "{}", kLocked},
      {"publish_mailbox", R"({"mailbox":"mb-x"})", kLocked},
      {"contact_address", R"({"contactId":"alice"})", kLocked},
      {"accept_contact", R"({"contactId":"alice"})", kLocked},
      {"decline_contact", R"({"contactId":"alice"})", kLocked},
      {"block_contact", R"({"contactId":"alice","block":true})", kLocked},
      {"safety_number", R"({"contactId":"alice"})", kLocked},
      {"mark_verified", R"({"contactId":"alice"})", kLocked},
      {"accept_changed_key", R"({"contactId":"alice"})", kLocked},
      {"contact_token", "{}", {false, std::string(kPublishAddressFirst)}},
      {"add_contact_from_invite", R"({"token":"tavrin:contact#x"})", kLocked},
      {"invite_create", "{}", kLocked},
      {"invite_issue", "{}", kLocked},
      {"invite_resolve", R"({"code":"abcd efgh"})", {false, std::string(kInviteResolveNeedsRelay)}},
      {"contact_card_short", "{}", {false, std::string(kPublishAddressFirst)}},
      {"resolve_contact_card",
       R"({"link":"tavrin:c#zz"})",
       {false, std::string(kShortCardMalformed)}},
  });
}

TEST_F(ContactBindings, TrustAndLinkRowsActOnTheOpenProfile) {
  unlock("open");
  contact("bob", "Unverified");
  const std::string invite = messenger_app::testing::contact_link_text(
      "mb-carol", "Carol", base::as_bytes(R"({"ed25519_b64":"CCCC","curve25519_b64":"CCCC"})"));
  // The link is put between the quotes as it is, so its text must hold nothing that JSON would
  // need escaped.
  const std::string add = R"({"token":")" + invite + R"("})";
  // The order matters. Bob cannot be marked verified while blocked, so that refusal sits between
  // the block and the unblock. The same invite is then added twice: the first answer says
  // "pinned", the second "known", because the first call already stored the contact.
  walk({
      {"accept_contact", R"({"contactId":"bob"})", kLocked},  // no worker
      {"block_contact", R"({"contactId":"bob","block":true})", kNull},
      {"mark_verified", R"({"contactId":"bob"})", {false, std::string(kVerifyNotAllowed)}},
      {"block_contact", R"({"contactId":"bob","block":false})", kNull},
      {"safety_number", R"({"contactId":"bob"})", {false, std::string(kNoSessionYet)}},
      {"add_contact_from_invite",
       add.c_str(),
       {true, R"({"mailbox":"mb-carol","name":"Carol","pin":"pinned"})"}},
      {"add_contact_from_invite",
       add.c_str(),
       {true, R"({"mailbox":"mb-carol","name":"Carol","pin":"known"})"}},
      {"add_contact_from_invite", R"({"token":"hello"})", {false, std::string(kNotAnInvite)}},
  });
  // Blocking and unblocking brings bob back to where he started, and the refused verification left
  // no mark.
  EXPECT_EQ(MUST(messenger_store::get_crypto_contact_trust(store_of(db()), "bob")), "Unverified");
  // A contact added from an invite is filed under its mailbox, so the chat id "mb-carol" appears
  // in the key and as the value.
  EXPECT_EQ(entry("mb:mb-carol"), "mb-carol");
}

TEST_F(ContactBindings, RequestAndKeyRowsPostToTheWorker) {
  // The profile is made here instead of through unlock() because the worker needs its two keys,
  // which unlock() does not keep.
  auto made = make_profile(root(), "open", app_lib::testing::seed_of(4));
  {
    // The inner block releases the state before contact() and the commands lock it again.
    auto backend = state->lock();
    backend->worker = start_worker(*backend, root(), made.profile_key, made.history_key);
    backend->db.emplace(std::move(made.db));
  }
  contact("pending", "PendingInbound");
  contact("bob", "Unverified");
  // "pending" can be accepted and then declined because accepting only posts a job here: the
  // stored trust stays "PendingInbound", which declining requires. Bob is "Unverified", so
  // declining him is refused.
  walk({
      {"accept_contact", R"({"contactId":"pending"})", kNull},
      {"decline_contact", R"({"contactId":"bob"})", {false, std::string(kNotPendingRequest)}},
      {"decline_contact", R"({"contactId":"pending"})", kNull},
      {"accept_changed_key", R"({"contactId":"bob"})", kNull},
  });
  const std::string dir = root().filename().string();
  std::vector<std::string> posted;
  // Other calls are recorded too, so only these are picked out. The prefix "accept-" covers both
  // accept-contact and accept-changed-key.
  for (const auto& call : services.calls)
    if (call.starts_with("accept-") || call.starts_with("decline-")) posted.push_back(call);
  // Three posts for four commands: the refused decline of bob never reached the worker.
  EXPECT_EQ(posted, (std::vector<std::string>{"accept-contact " + dir + " pending",
                                              "decline-contact " + dir + " pending",
                                              "accept-changed-key " + dir + " bob"}));
}

TEST_F(ContactBindings, ContactRowsReadAndWriteTheOpenProfile) {
  unlock("open");
  contact("alice", "Blocked");
  contact("bob", "PendingInbound");
  // Only alice gets a mailbox entry. Bob has none, so the list gives his contact id, "bob", as his
  // address.
  ASSERT_TRUE(messenger_store::put_blob(store_of(db()), "mb:alice",
                                        base::as_bytes("mb-0123456789abcdefXYZ"))
                  .has_value());
  // Names are stored trimmed, and an alias wins over the profile name: alice shows her alias, bob
  // his profile name "Bob". The short address keeps the first 10 and last 6 characters of the 22,
  // giving "mb-0123456…defXYZ". A visibility of "all" reads back as "nobody".
  walk({
      {"set_contact_alias", R"({"chatId":"alice","alias":"  Алиса  "})", kNull},
      {"set_contact_profile",
       R"({"chatId":"bob","name":" Bob ","img":"data:image/png;base64,AA=="})", kNull},
      {"get_contact_profile",
       R"({"chatId":"bob"})",
       {true, R"({"name":"Bob","img":"data:image/png;base64,AA=="})"}},
      {"list_contacts",
       "{}",
       {true,
        R"([{"contact_id":"alice","trust_state":"Blocked","display_name":"Алиса",)"
        R"("alias":"Алиса","avatar_img":"","key_label":"","address":"mb-0123456789abcdefXYZ",)"
        R"("own_identity":false},)"
        R"({"contact_id":"bob","trust_state":"PendingInbound","display_name":"Bob",)"
        R"("alias":"","avatar_img":"data:image/png;base64,AA==","key_label":"","address":"bob",)"
        R"("own_identity":false}])"}},
      {"contact_address",
       R"({"contactId":"alice"})",
       {true, R"({"contact_id":"alice","address":"mb-0123456789abcdefXYZ",)"
              R"("address_short":"mb-0123456…defXYZ","trust_state":"Blocked","blocked":true})"}},
      {"set_profile",
       R"({"name":" Me ","avatar":"M","avatarImg":"data:image/png;base64,AA==","visibility":"all"})",
       kNull},
      {"get_profile",
       "{}",
       {true, R"({"name":"Me","avatar":"M","avatar_img":"data:image/png;base64,AA==",)"
              R"("visibility":"nobody","key_label":""})"}},
      {"set_profile",
       R"({"name":"X","avatar":"","avatarImg":"data:image/gif;base64,R0",)"
       R"("visibility":"nobody"})",
       {false, std::string(kAvatarNotImage)}},
  });
  // The last set_profile was refused for its image, and its name "X" was not stored either.
  EXPECT_EQ(entry("profile_name"), "Me");
}

TEST_F(ContactBindings, MailboxRowsPostThroughTheWorker) {
  auto made = make_profile(root(), "open", app_lib::testing::seed_of(4));
  // The relay is written while `made` still owns the store, which is moved into the state below.
  // Its address then shows up in each publish post.
  app_lib::testing::store_relay_settings(
      made.db, app_lib::PersistedSettings{.relay_url = "http://127.0.0.1:9"});
  {
    auto backend = state->lock();
    backend->worker = start_worker(*backend, root(), made.profile_key, made.history_key);
    backend->db.emplace(std::move(made.db));
  }
  // Taken from the open profile instead of written out, since the expected mailbox is derived from
  // the account.
  const std::string derived =
      MUST(messenger_app::face::core_session().devices().account_mailbox(db()));
  const std::string quoted = "\"" + derived + "\"";
  // ensure_mailbox makes the derived address the own mailbox. A blank one is refused, and "
  // mb-chosen " is trimmed and replaces the derived one, as the final my_mailbox shows.
  walk({
      {"ensure_mailbox", "{}", {true, quoted}},
      {"my_mailbox", "{}", {true, quoted}},
      {"publish_mailbox", R"({"mailbox":"  "})", {false, std::string(kBlankMailbox)}},
      {"publish_mailbox", R"({"mailbox":" mb-chosen "})", kNull},
      {"my_mailbox", "{}", {true, R"("mb-chosen")"}},
  });
  const std::string dir = root().filename().string();
  std::vector<std::string> posted;
  for (const auto& call : services.calls)
    if (call.starts_with("publish ")) posted.push_back(call);
  // One post comes from ensure_mailbox and one from the accepted publish_mailbox; the blank
  // mailbox posts nothing.
  EXPECT_EQ(posted, (std::vector<std::string>{"publish " + dir + " http://127.0.0.1:9 " + derived,
                                              "publish " + dir + " http://127.0.0.1:9 mb-chosen"}));
}

TEST_F(ContactBindings, MissingOrMistypedArgumentsCallNothing) {
  // With the profile open and alice present, "locked" cannot hide the argument errors, and a write
  // that slipped through would show in the store.
  unlock("open");
  contact("alice", "Unverified");
  // A missing key and a wrong type have different texts, and null counts as a wrong type, not as
  // missing. The byte offset is counted within the argument's own value: in {"mailbox":7} the 7 is
  // at offset 11 of the object but is reported at byte 0. The string "true" is not taken as a
  // boolean.
  walk({
      {"set_contact_alias",
       R"({"chatId":"alice"})",
       {false,
        "invalid args `alias` for command `set_contact_alias`: command set_contact_alias "
        "missing required key alias"}},
      {"set_contact_profile",
       R"({"chatId":"alice","name":"A","img":null})",
       {false,
        "invalid args `img` for command `set_contact_profile`: expected a string, found "
        "null (at byte 0)"}},
      {"set_profile",
       R"({"name":"A","avatar":"","avatarImg":""})",
       {false,
        "invalid args `visibility` for command `set_profile`: command set_profile "
        "missing required key visibility"}},
      {"publish_mailbox",
       R"({"mailbox":7})",
       {false,
        "invalid args `mailbox` for command `publish_mailbox`: expected a string, found "
        "a number (at byte 0)"}},
      {"contact_address",
       "{}",
       {false,
        "invalid args `contactId` for command `contact_address`: command contact_address "
        "missing required key contactId"}},
      {"block_contact",
       R"({"contactId":"alice"})",
       {false,
        "invalid args `block` for command `block_contact`: command block_contact "
        "missing required key block"}},
      {"block_contact",
       R"({"contactId":"alice","block":"true"})",
       {false,
        "invalid args `block` for command `block_contact`: expected a boolean, found a "
        "string (at byte 0)"}},
      {"add_contact_from_invite",
       "{}",
       {false,
        "invalid args `token` for command `add_contact_from_invite`: command "
        "add_contact_from_invite missing required key token"}},
      {"invite_resolve",
       "{}",
       {false,
        "invalid args `code` for command `invite_resolve`: command invite_resolve "
        "missing required key code"}},
      {"resolve_contact_card",
       R"({"link":1})",
       {false,
        "invalid args `link` for command `resolve_contact_card`: expected a string, "
        "found a number (at byte 0)"}},
  });
  // These are the entries the refused alias, contact profile and own profile commands would have
  // filled; alice's unchanged trust covers the two block_contact rows.
  EXPECT_EQ(entry("calias:alice"), "");
  EXPECT_EQ(entry("cprof_name:alice"), "");
  EXPECT_EQ(entry("profile_name"), "");
  EXPECT_EQ(MUST(messenger_store::get_crypto_contact_trust(store_of(db()), "alice")), "Unverified");
}

}  // namespace
}  // namespace app_lib::commands
