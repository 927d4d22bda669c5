// Issuing and redeeming invite codes over a real profile database and scripted relays on
// loopback: the lease and lock refusals, where the invite goes without a swarm, what the issued
// code seals, and the relay answers as the commands give them.
#include "app_lib/contacts/invite_commands.h"

#include <gtest/gtest.h>

#include "app_lib/network_operation.h"
#include "base/testing/text_patterns.h"
#include "base/utf8.h"
#include "contacts_fixture.h"
#include "messenger_app/face/core_session.h"
#include "messenger_app/face/testing/fake_session.h"
#include "messenger_app/testing/scripted_relay.h"

namespace app_lib {
namespace {

namespace face = messenger_app::face;
using messenger_app::testing::ScriptedRelay;

constexpr std::string_view kPut = R"({"ok":true,"ttl_secs":86400,"uses_left":2,"expires_at":17})";

class InviteCommands : public testing::ContactsFixture {
 protected:
};

TEST_F(InviteCommands, NothingGoesOutWithoutLeaseProfileOrRelay) {
  const std::string code = face::core_session().contacts().mint_invite(base::as_bytes("x")).code;
  ScriptedRelay relay(200, std::string(kPut));
  use_relay(relay.base());
  EXPECT_EQ(issue_invite(*state).error(), "locked");
  // Locked, no relay setting can be read.
  EXPECT_EQ(resolve_invite(*state, code).error(), kInviteResolveNeedsRelay);
  open();
  {
    auto change = state->lock()->network_activity->admit_change({}).apply_now;
    ASSERT_TRUE(change);
    EXPECT_EQ(issue_invite(*state).error(), kNetworkChangeInProgress);
    EXPECT_EQ(resolve_invite(*state, code).error(), kNetworkChangeInProgress);
  }
  for (const char* blank : {"", "  "}) {
    use_relay(blank);
    EXPECT_EQ(issue_invite(*state).error(), kInviteNeedsRelay) << "'" << blank << "'";
    EXPECT_EQ(resolve_invite(*state, code).error(), kInviteResolveNeedsRelay);
  }
  use_relay(std::nullopt);
  EXPECT_EQ(issue_invite(*state).error(), kInviteNeedsRelay);
  EXPECT_EQ(relay.requests(), 0);
}

TEST_F(InviteCommands, TheCodeSealsTheRequestMailboxLinkOnTheConfiguredRelay) {
  open();
  put("my_mailbox", "mb-0123456789abcdef");
  ScriptedRelay relay(200, std::string(kPut));
  use_relay(relay.base());
  auto issued = issue_invite(*state);
  ASSERT_TRUE(issued.has_value()) << issued.error();
  EXPECT_TRUE(base::testing::matches(issued->code, "[2-9A-HJKMNP-TV-Z]{4}-[2-9A-HJKMNP-TV-Z]{4}"))
      << issued->code;
  EXPECT_EQ(*issued, (IssuedInvite{issued->code, 17, 86400, 2}));
  EXPECT_EQ(wire_json::to_json(*issued),
            R"({"code":")" + issued->code + R"(","expires_at":17,"ttl_secs":86400,"uses_left":2})");

  // What the relay stored opens under the code to the own link on the request mailbox.
  const auto received = relay.received();
  ASSERT_EQ(received.size(), 1u);
  relay.answer(200, received[0].body);
  auto link = resolve_invite(*state, issued->code);
  ASSERT_TRUE(link.has_value()) << link.error();
  auto parsed = face::core_session().contacts().read_contact_link(*link);
  ASSERT_TRUE(parsed.has_value()) << *link;
  EXPECT_EQ(parsed->mailbox, MUST(face::core_session().devices().account_request_mailbox(db())));
  // The request identity's header: each one carries a fresh signed prekey after the identity.
  const auto identity_part = [](base::ByteView header) {
    const std::string_view text = base::as_text(header);
    return std::string(text.substr(0, text.find(R"("signed_prekey")")));
  };
  const std::string request_identity =
      identity_part(MUST(face::core_session().contacts().ensure_request_identity_header(db())));
  EXPECT_NE(request_identity.find(R"("identity":{)"), std::string::npos) << request_identity;
  EXPECT_EQ(identity_part(parsed->identity), request_identity);
  EXPECT_EQ(parsed->name, "");
  EXPECT_EQ(parsed->relay, relay.base());
  // Behind the request channel, the account's own mailbox and key.
  EXPECT_EQ(parsed->account.mailbox, "mb-0123456789abcdef");
  EXPECT_EQ(parsed->account.identity,
            MUST(face::core_session().contacts().ensure_device_identity(db())));

  // invite_create answers the code alone; a relay that leaves out the expiry gives null.
  relay.answer(200, R"({"ok":false,"ttl_secs":60,"uses_left":1})");
  auto again = issue_invite(*state);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_NE(again->code, issued->code);
  EXPECT_EQ(wire_json::to_json(*again),
            R"({"code":")" + again->code + R"(","expires_at":null,"ttl_secs":60,"uses_left":1})");
}

// An own identity the core cannot make issues no code, and a code the relay refuses is the
// relay's words: no code goes out that its holder could not open or that no relay holds.
TEST_F(InviteCommands, TheCoresRefusalIssuesNoCode) {
  open();
  ScriptedRelay relay(200, std::string(kPut));
  use_relay(relay.base());
  face::testing::FakeSession core;
  services.face_session = &core;
  struct Case {
    const char* refused;
    std::string_view words;
    std::string answer;
  };
  const Case cases[] = {
      {"ensure_request_identity_header", "", "Store"},
      {"publish_invite_swarm", "QuotaExceeded", "QuotaExceeded"},
  };
  for (const auto& c : cases) {
    core.fake_contacts.refusals = {{c.refused, std::string(c.words)}};
    EXPECT_EQ(issue_invite(*state).error(), c.answer) << c.refused;
  }
  EXPECT_TRUE(core.fake_contacts.invites.empty());
  services.face_session = nullptr;
  EXPECT_EQ(relay.requests(), 0);
}

TEST_F(InviteCommands, RelayAnswersAsTheCommandsGiveThem) {
  open();
  ScriptedRelay relay;
  use_relay(relay.base());
  const auto minted =
      face::core_session().contacts().mint_invite(base::as_bytes("tavrin:contact#x"));
  const auto other =
      face::core_session().contacts().mint_invite(base::as_bytes("tavrin:contact#y"));
  const auto not_text = face::core_session().contacts().mint_invite(base::Bytes{0xff, 0xfe});
  struct Case {
    const char* what;
    int status;
    std::string body;
    std::optional<std::string> resolve;  // the typed code; nothing: issue
    std::string_view error;
  };
  const Case cases[] = {
      {"a 2xx that is no invite answer", 200, R"({"stored":true})", std::nullopt, "Malformed"},
      {"a full relay", 507, "", std::nullopt, "QuotaExceeded"},
      {"a blob under another code", 200, std::string(base::as_text(other.blob)), minted.code,
       face::kInviteCannotOpen},
      {"an invite gone", 404, "", minted.code, face::kInviteGone},
      {"a payload that is no text", 200, std::string(base::as_text(not_text.blob)), not_text.code,
       kInviteNotUtf8},
      {"a code of seven symbols", 200, "", std::string("ABCD-EFG"), face::kInviteMalformedCode},
  };
  for (const auto& c : cases) {
    relay.answer(c.status, c.body);
    if (c.resolve)
      EXPECT_EQ(resolve_invite(*state, *c.resolve).error(), c.error) << c.what;
    else
      EXPECT_EQ(issue_invite(*state).error(), c.error) << c.what;
  }
}

}  // namespace
}  // namespace app_lib
