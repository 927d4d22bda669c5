// Invite codes and short cards between two profiles over real relays on loopback, through the
// desktop's commands: a code one profile issues is redeemed by the other (typed loosely) into a
// link that adds the contact, twice and not a third time; an onion-only redeemer fetches the
// code along a route of three forwarding relays ending at the holder and, with a swarm of one,
// sends nothing; a short card published to a swarm with one refusing relay opens elsewhere to
// the sender's own link.
#include <gtest/gtest.h>

#include "app_lib/contacts/contact_links.h"
#include "app_lib/contacts/invite_commands.h"
#include "app_lib/contacts/own_mailbox.h"
#include "app_lib/contacts/short_card_commands.h"
#include "backend_test_support.h"
#include "base/utf8.h"
#include "messenger_app/face/testing/profile_store.h"
#include "messenger_app/invites/contact_invite.h"
#include "messenger_app/invites/invite_swarm.h"
#include "messenger_app/multidevice/account_mailbox.h"
#include "messenger_app/swarm_routing/swarm_sources.h"
#include "messenger_app/swarm_routing/testing/relay_lists.h"
#include "messenger_app/testing/scripted_relay.h"
#include "relay_process.h"

namespace e2e {
namespace {

namespace invite_code = messenger_app::invite_code;
namespace routing = messenger_app::swarm_routing;
using app_lib::AppState;
using messenger_relay_client::TransportConfig;

class ContactCodes : public app_lib::testing::StateRootFixture {
 protected:
  void SetUp() override {
    auto relay = start_plain_relay();
    ASSERT_TRUE(relay);
    relay_ = std::move(*relay);
    for (auto* state : {&a_, &b_})
      app_lib::testing::store_relay_settings(db(*state),
                                             app_lib::PersistedSettings{.relay_url = relay_.base});
  }
  ~ContactCodes() override {
    for (auto* state : {&a_, &b_}) app_lib::lock_backend(*(*state)->lock());
  }

  std::shared_ptr<AppState> open_profile(const std::string& name, uint8_t fill) {
    const auto dir = root() / name;
    auto state = std::make_shared<AppState>(dir, dir, std::vector<std::filesystem::path>{},
                                            keystore, services.session(), services);
    auto made = make_profile(dir, "open", app_lib::testing::seed_of(fill));
    state->lock()->db.emplace(std::move(made.db));
    return state;
  }
  messenger_app::face::Profile& db(const std::shared_ptr<AppState>& state) {
    return *state->lock()->db;
  }

  PlainRelay relay_;
  std::shared_ptr<AppState> a_ = open_profile("a", 3);
  std::shared_ptr<AppState> b_ = open_profile("b", 5);
};

TEST_F(ContactCodes, ACodeOfOneProfileAddsItToAnotherTwiceAtMost) {
  auto issued = app_lib::issue_invite(*a_);
  ASSERT_TRUE(issued.has_value()) << issued.error();
  EXPECT_EQ(issued->ttl_secs, 86'400u);
  EXPECT_EQ(issued->uses_left, 2u);
  ASSERT_TRUE(issued->expires_at.has_value());
  EXPECT_GT(*issued->expires_at, uint64_t(std::time(nullptr)));

  const std::string typed = " " + base::ascii_lower(issued->code.substr(0, 4)) + " \t" +
                            base::ascii_lower(issued->code.substr(5)) + "\n";
  auto link = app_lib::resolve_invite(*b_, typed);
  ASSERT_TRUE(link.has_value()) << link.error();
  const std::string a_request =
      MUST(messenger_app::multidevice::account_request_mailbox(store_of(db(a_))));
  auto added = app_lib::add_contact_from_invite(*b_, *link);
  ASSERT_TRUE(added.has_value()) << added.error();
  EXPECT_EQ(*added, (app_lib::AddedContactView{a_request, "", "pinned"}));

  EXPECT_EQ(app_lib::resolve_invite(*b_, issued->code).value_or("<refused>"), *link);
  EXPECT_EQ(app_lib::resolve_invite(*b_, issued->code).error(), invite_code::kInviteGone);
  const std::string never = invite_code::mint_invite(base::as_bytes("x")).code;
  EXPECT_EQ(app_lib::resolve_invite(*b_, never).error(), invite_code::kInviteGone);
}

TEST_F(ContactCodes, AShortCardOpensElsewhereToTheSendersOwnLink) {
  routing::testing::accepted_test_chain();
  MUST(app_lib::ensure_mailbox(*a_));
  // A's swarm for every blob: a relay that refuses and the real one.
  messenger_app::testing::ScriptedRelay refusing(503);
  std::vector<routing::testing::RelayEndpoint> entries = {
      routing::testing::endpoint("refusing", refusing.base()),
      routing::testing::endpoint("real", relay_.base)};
  ASSERT_TRUE(
      routing::store_chain_swarm(store_of(db(a_)), routing::testing::fresh_chain_swarm(entries))
          .has_value());

  auto first = app_lib::publish_short_card(*a_);
  ASSERT_TRUE(first.has_value()) << first.error();
  auto second = app_lib::publish_short_card(*a_);
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_NE(first->token, second->token);
  EXPECT_EQ(refusing.requests(), 2);

  const std::string own_link = MUST(app_lib::contact_token(*a_)).token;
  for (const auto* card : {&*first, &*second}) {
    auto text = app_lib::open_short_card(*b_, card->token);
    ASSERT_TRUE(text.has_value()) << text.error();
    EXPECT_EQ(*text, own_link);
  }
}

TEST(InviteOverOnion, AnOnionOnlyRedeemerAsksTheHolderAlongTheRoute) {
  std::vector<PlainRelay> relays;
  std::vector<std::string> bases;
  for (int i = 0; i < 3; ++i) {
    auto relay = start_plain_relay({{"TAVRIN_RELAY_FORWARD_ALLOW_LOOPBACK", "1"}});
    ASSERT_TRUE(relay);
    bases.push_back(relay->base);
    relays.push_back(std::move(*relay));
  }
  const std::string link = "tavrin:contact#eyJ2IjoxfQ";
  const auto minted = invite_code::mint_invite(base::as_bytes(link));
  ASSERT_TRUE(invite_code::publish_invite_swarm(minted, bases, TransportConfig::direct(),
                                                invite_code::kInviteTtlSecs,
                                                invite_code::kInviteUses)
                  .has_value());
  TransportConfig onion_only;
  onion_only.onion_only = true;

  // With a swarm of one there is no route, and the invite keeps both its uses.
  EXPECT_EQ(
      invite_code::resolve_invite_swarm(minted.code, std::span(bases).first(1), onion_only).error(),
      invite_code::kNoOnionRouteToHolder);
  auto opened = invite_code::resolve_invite_swarm(minted.code, bases, onion_only);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(base::as_text(*opened), link);
  // The route ended at the holder: one use is left there.
  EXPECT_TRUE(
      invite_code::resolve_invite_swarm(minted.code, bases, TransportConfig::direct()).has_value());
  EXPECT_EQ(
      invite_code::resolve_invite_swarm(minted.code, bases, TransportConfig::direct()).error(),
      invite_code::kInviteGone);
  // Along the route the holder's 404 stays inside it: the hop before it answers 502.
  EXPECT_EQ(invite_code::resolve_invite_swarm(minted.code, bases, onion_only).error(),
            "Relay(Server(502))");
}

}  // namespace
}  // namespace e2e
