// Invite codes on scripted relays on loopback: only the holder (the first relay) is asked, with
// the invite's id, life and uses; its answers and failures as the issuer and the redeemer see
// them; and an onion-only redeemer that finds no route sends nothing.
#include "messenger_app/invites/invite_swarm.h"

#include <gtest/gtest.h>

#include "base/utf8.h"
#include "messenger_app/testing/scripted_relay.h"

namespace messenger_app::invite_code {
namespace {

using messenger_app::testing::ScriptedRelay;
using messenger_relay_client::TransportConfig;

constexpr std::string_view kLink = "tavrin:contact#eyJ2IjoxfQ";
constexpr std::string_view kPut = R"({"ok":true,"ttl_secs":86400,"uses_left":2,"expires_at":17})";

TEST(InviteSwarm, OnlyTheHolderStoresTheInvite) {
  const MintedInvite minted = mint_invite(base::as_bytes(kLink));
  ScriptedRelay holder(200, std::string(kPut));
  ScriptedRelay second(200, std::string(kPut));
  const std::vector<std::string> bases = {holder.base(), second.base()};
  auto stored =
      publish_invite_swarm(minted, bases, TransportConfig::direct(), kInviteTtlSecs, kInviteUses);
  ASSERT_TRUE(stored.has_value()) << stored.error();
  EXPECT_EQ(*stored, (messenger_relay_protocol::InvitePutResponse{true, 86400, 2, 17}));
  EXPECT_EQ(second.requests(), 0);
  const auto received = holder.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_TRUE(received[0].head.starts_with("POST /v1/invite HTTP/1.1\r\n")) << received[0].head;
  for (const std::string& header :
       {"x-invite-id: " + minted.storage_id, std::string("x-invite-ttl: 86400"),
        std::string("x-invite-uses: 2")})
    EXPECT_NE((received[0].head + "\r\n").find(header + "\r\n"), std::string::npos)
        << header << "\n"
        << received[0].head;
  EXPECT_EQ(received[0].body, base::as_text(minted.blob));

  EXPECT_EQ(publish_invite_swarm(minted, {}, TransportConfig::direct(), 1, 1).error(),
            kNoRelaysToPublish);
}

TEST(InviteSwarm, TheHoldersAnswerAsTheIssuerSeesIt) {
  const MintedInvite minted = mint_invite(base::as_bytes(kLink));
  struct Case {
    int status;
    std::string body;
    std::string error;  // empty: stored
  };
  const Case cases[] = {
      {200, R"({"ok":false,"ttl_secs":60,"uses_left":1})", ""},  // `ok` is not consulted
      {200, R"({"stored":true})", "Malformed"},
      {200, "not json", "Malformed"},
      {429, "", "RateLimited"},
      {503, "", "Server(503)"},
  };
  for (const auto& c : cases) {
    ScriptedRelay holder(c.status, c.body);
    const std::vector<std::string> bases = {holder.base()};
    auto stored =
        publish_invite_swarm(minted, bases, TransportConfig::direct(), kInviteTtlSecs, kInviteUses);
    if (c.error.empty()) {
      ASSERT_TRUE(stored.has_value()) << c.body << ": " << stored.error();
      EXPECT_EQ(stored->expires_at, std::nullopt);
    } else {
      EXPECT_EQ(stored.error(), c.error) << c.status << " " << c.body;
    }
  }
  const std::vector<std::string> refused = {"ftp://127.0.0.1:1"};
  EXPECT_EQ(publish_invite_swarm(minted, refused, TransportConfig::direct(), 1, 1).error(),
            "Relay(RelayUnavailable)");
}

TEST(InviteSwarm, WhatTheRedeemerFindsOnTheHolder) {
  const MintedInvite minted = mint_invite(base::as_bytes(kLink));
  const MintedInvite other = mint_invite(base::as_bytes(kLink));
  const std::string typed = " " + base::ascii_lower(minted.code) + "\t";
  struct Case {
    const char* what;
    int status;
    std::string body;
    std::string error;  // empty: the link
  };
  const Case cases[] = {
      {"the invite", 200, std::string(base::as_text(minted.blob)), ""},
      {"gone", 404, "", std::string(kInviteGone)},
      {"sealed under another code", 200, std::string(base::as_text(other.blob)),
       std::string(kCannotOpen)},
      {"cut to the nonce", 200, std::string(base::as_text(minted.blob)).substr(0, 24),
       std::string(kCannotOpen)},
      {"expired", 410, "", "Expired"},
  };
  for (const auto& c : cases) {
    ScriptedRelay holder(c.status, c.body);
    ScriptedRelay second(404, "");
    const std::vector<std::string> bases = {holder.base(), second.base()};
    auto opened = resolve_invite_swarm(typed, bases, TransportConfig::direct());
    if (c.error.empty()) {
      ASSERT_TRUE(opened.has_value()) << c.what << ": " << opened.error();
      EXPECT_EQ(base::as_text(*opened), kLink);
    } else {
      EXPECT_EQ(opened.error(), c.error) << c.what;
    }
    EXPECT_EQ(second.requests(), 0) << c.what;
    const auto received = holder.received();
    ASSERT_EQ(received.size(), 1u) << c.what;
    EXPECT_TRUE(received[0].head.starts_with("GET /v1/invite/" + minted.storage_id + " "))
        << received[0].head;
  }
}

TEST(InviteSwarm, CodesThatCannotBeAskedFor) {
  ScriptedRelay holder(404, "");
  const std::vector<std::string> bases = {holder.base()};
  for (const char* typed : {"ABCD-EFG", "ABCD-EFGH1", "ABCD-EFGO", ""})
    EXPECT_EQ(resolve_invite_swarm(typed, bases, TransportConfig::direct()).error(), kMalformedCode)
        << typed;
  EXPECT_EQ(resolve_invite_swarm("ABCD-EFGH", {}, TransportConfig::direct()).error(),
            kNoRelaysToResolve);
  // An onion-only redeemer with a swarm of one relay has no route and sends nothing.
  TransportConfig onion_only;
  onion_only.onion_only = true;
  EXPECT_EQ(resolve_invite_swarm("ABCD-EFGH", bases, onion_only).error(), kNoOnionRouteToHolder);
  EXPECT_EQ(holder.requests(), 0);
  EXPECT_EQ(onion_route_ending_at_the_holder(bases, onion_only), std::nullopt);
}

}  // namespace
}  // namespace messenger_app::invite_code
