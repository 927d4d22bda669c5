// Prekey, onion, token, service and replication records: defaults, unions, terminal payloads.
#include <gtest/gtest.h>

#include "messenger_relay_protocol/onion.h"
#include "messenger_relay_protocol/prekeys.h"
#include "messenger_relay_protocol/replicate.h"
#include "messenger_relay_protocol/service.h"
#include "messenger_relay_protocol/tokens.h"

namespace {

using namespace messenger_relay_protocol;
using wire_json::from_json;
using wire_json::JsonErrorKind;
using wire_json::to_json;

constexpr const char* kInfoHead =
    R"({"protocol_version":3,"mode":"InviteOnly","max_envelope_bytes":1048576,"message_ttl_secs":604800,)";

TEST(RelayProtocolRelayInfo, FirstFiveKeysSuffice) {
  auto info = from_json<RelayInfo>(std::string(kInfoHead) + R"("padding_supported":true})");
  ASSERT_TRUE(info.has_value()) << display(info.error());
  EXPECT_EQ(info->mode, RelayMode::InviteOnly);
  EXPECT_TRUE(info->messages);
  EXPECT_FALSE(info->blobs);
  EXPECT_EQ(info->max_blob_bytes, 0u);
  EXPECT_EQ(info->max_attachment_bytes, 0u);
  EXPECT_FALSE(info->official);
  EXPECT_FALSE(info->operator_label || info->onion_pubkey || info->relay_pubkey);
  EXPECT_EQ(to_json(*info),
            std::string(kInfoHead) +
                R"("padding_supported":true,"messages":true,"blobs":false,"max_blob_bytes":0,)"
                R"("max_attachment_bytes":0,"official":false,"operator":null,"onion_pubkey":null,)"
                R"("relay_pubkey":null})");
}

TEST(RelayProtocolRelayInfo, Refusals) {
  std::string head = kInfoHead;
  head.pop_back();
  auto missing = from_json<RelayInfo>(head + "}");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().detail, "missing field `padding_supported` in struct RelayInfo");
  std::string lower = std::string(kInfoHead) + R"("padding_supported":true})";
  lower.replace(lower.find("InviteOnly"), 10, "inviteonly");
  EXPECT_EQ(from_json<RelayInfo>(lower).error().kind, JsonErrorKind::UnknownVariant);
  auto public_lower = from_json<RelayMode>(R"("public")");
  EXPECT_FALSE(public_lower.has_value());
  EXPECT_EQ(from_json<RelayMode>(R"("PrivateSelfHost")").value(), RelayMode::PrivateSelfHost);
  auto null_default =
      from_json<RelayInfo>(std::string(kInfoHead) + R"("padding_supported":true,"blobs":null})");
  EXPECT_EQ(null_default.error().path, "blobs");
}

TEST(RelayProtocolRelayInfo, RoundTripsEveryKey) {
  RelayInfo info{3, RelayMode::Public, 1, 2, true, false, true, 3, 4, true, "op", "ab", "cd"};
  auto back = from_json<RelayInfo>(to_json(info));
  ASSERT_TRUE(back.has_value()) << display(back.error());
  EXPECT_EQ(*back, info);
  EXPECT_NE(to_json(info).find(R"("operator":"op")"), std::string::npos);
}

TEST(RelayProtocolRelayAttestation, WritesItsMembersInOrder) {
  RelayAttestation attestation{3, true, 10, 20, 30, 40, false, true};
  EXPECT_EQ(to_json(attestation),
            R"({"protocol_version":3,"sqlcipher":true,"db_cap_bytes":10,"pending_cap":20,)"
            R"("max_mailboxes":30,"message_ttl_secs":40,"tls":false,"loopback_only":true})");
  EXPECT_EQ(from_json<RelayAttestation>(to_json(attestation)).value(), attestation);
}

TEST(RelayProtocolPrekeyRecords, FetchResultPresences) {
  constexpr const char* kBase =
      R"({"bundle_version":1,"signed_prekey_blob":[1],"signed_prekey_sig":[2],"remaining_one_time":0,)";
  for (const char* rest :
       {R"("low_watermark":true})", R"("one_time_prekey_blob":null,"low_watermark":true})"}) {
    auto result = from_json<PrekeyFetchResult>(std::string(kBase) + rest);
    ASSERT_TRUE(result.has_value()) << rest << ": " << display(result.error());
    EXPECT_FALSE(result->one_time_prekey_blob.has_value());
    EXPECT_EQ(result->valid_until_height, 0u);
  }
  auto no_watermark =
      from_json<PrekeyFetchResult>(std::string(kBase) + R"("valid_until_height":5})");
  ASSERT_FALSE(no_watermark.has_value());
  EXPECT_EQ(no_watermark.error().detail,
            "missing field `low_watermark` in struct PrekeyFetchResult");

  PrekeyFetchResult result{1, {1}, {2}, std::nullopt, 0, true, 9};
  EXPECT_EQ(to_json(result), std::string(kBase).replace(std::string(kBase).find("\"remaining"), 0,
                                                        R"("one_time_prekey_blob":null,)") +
                                 R"("low_watermark":true,"valid_until_height":9})");
}

TEST(RelayProtocolPrekeyRecords, BundlePublicationRoundTrip) {
  PublishPrekeysRequest request{{"mb", 2, 7, {1, 2}, {3}, {{4, 5}, {}, {255}}, 100}, {9, 9}};
  std::string text = to_json(request);
  EXPECT_EQ(
      text,
      R"({"bundle":{"mailbox":"mb","bundle_version":2,"generation":7,"signed_prekey_blob":[1,2],)"
      R"("signed_prekey_sig":[3],"one_time_prekeys":[[4,5],[],[255]],"valid_until_height":100},)"
      R"("owner_token":[9,9]})");
  EXPECT_EQ(from_json<PublishPrekeysRequest>(text).value(), request);
  auto defaults = from_json<PrekeyBundleRecord>(
      R"({"mailbox":"mb","bundle_version":2,"signed_prekey_blob":[],"signed_prekey_sig":[],"one_time_prekeys":[]})");
  ASSERT_TRUE(defaults.has_value());
  EXPECT_EQ(defaults->generation, 0u);
  EXPECT_EQ(defaults->valid_until_height, 0u);
  EXPECT_FALSE(
      from_json<PrekeyBundleRecord>(R"({"mailbox":"mb","bundle_version":2,"signed_prekey_blob":[],)"
                                    R"("signed_prekey_sig":[],"one_time_prekeys":[[256]]})")
          .has_value());
}

TEST(RelayProtocolOnionRecords, DefaultsAndWidths) {
  auto forward = from_json<OnionForwardRequest>("{}");
  ASSERT_TRUE(forward.has_value());
  EXPECT_TRUE(forward->packet.empty());
  EXPECT_EQ(forward->ttl, 0);
  EXPECT_EQ(from_json<OnionForwardRequest>(R"({"ttl":256})").error().kind,
            JsonErrorKind::OutOfRange);

  auto poll = from_json<OnionPollRequest>(R"({"mailbox":"mb"})");
  ASSERT_TRUE(poll.has_value());
  EXPECT_EQ(*poll, (OnionPollRequest{"mb", {}, {}, 0}));
  EXPECT_EQ(from_json<OnionPollRequest>(R"({"mailbox":"mb","max":4294967296})").error().kind,
            JsonErrorKind::OutOfRange);

  auto invite = from_json<PublishInviteRequest>(R"({"invite_id":"i","blob":[1]})");
  ASSERT_TRUE(invite.has_value());
  EXPECT_EQ(invite->max_uses, 1u);
  EXPECT_EQ(invite->ttl_secs, 0u);
}

TEST(RelayProtocolOnionRecords, CursorPollIsWrittenLikeThePlainPoll) {
  CursorOnionPollRequest poll{{"mb", {1}, {2}, 10}, std::nullopt};
  EXPECT_EQ(to_json(poll), to_json(static_cast<const OnionPollRequest&>(poll)));
  poll.poll_cursor = "c";
  EXPECT_EQ(to_json(poll),
            R"({"mailbox":"mb","owner_token":[1],"read_token":[2],"max":10,"poll_cursor":"c"})");
}

TEST(RelayProtocolOnionTerminalRequest, EveryVariantRoundTripsWithItsTagFirst) {
  using T = OnionTerminalRequest;
  const std::pair<T, const char*> cases[] = {
      {T{T::Poll{"mb", {1}, {}, 3}},
       R"({"kind":"poll","mailbox":"mb","owner_token":[1],"read_token":[],"max":3})"},
      {T{T::PrekeyBundle{"mb", "me"}},
       R"({"kind":"prekey_bundle","mailbox":"mb","requester_id":"me"})"},
      {T{T::Invite{"inv"}}, R"({"kind":"invite","invite_id":"inv"})"},
      {T{T::PublishPrekeys{{"mb", 1, 0, {}, {}, {}, 0}, {5}}},
       R"({"kind":"publish_prekeys","bundle":{"mailbox":"mb","bundle_version":1,"generation":0,)"
       R"("signed_prekey_blob":[],"signed_prekey_sig":[],"one_time_prekeys":[],"valid_until_height":0},)"
       R"("owner_token":[5]})"},
      {T{T::PublishInvite{"inv", 60, 2, {7}}},
       R"({"kind":"publish_invite","invite_id":"inv","ttl_secs":60,"max_uses":2,"blob":[7]})"},
      {T{T::Ack{"mb", {1}, {"e"}}},
       R"({"kind":"ack","mailbox":"mb","owner_token":[1],"envelope_ids":["e"]})"},
  };
  for (const auto& [request, text] : cases) {
    EXPECT_EQ(to_json(request), text);
    auto back = from_json<T>(text);
    ASSERT_TRUE(back.has_value()) << text << ": " << display(back.error());
    EXPECT_EQ(*back, request) << text;
  }
  auto tag_last = from_json<T>(R"({"invite_id":"inv","kind":"invite"} )");
  ASSERT_TRUE(tag_last.has_value());
  EXPECT_EQ(std::get<T::Invite>(tag_last->value).invite_id, "inv");
  EXPECT_FALSE(from_json<T>(R"({"kind":"Invite","invite_id":"inv"})").has_value());
  EXPECT_FALSE(from_json<T>(R"({"kind":"invite","invite_id":"inv"}x)").has_value());
}

TEST(RelayProtocolTerminalPayload, PollsTaggedOrBareAndOtherRequests) {
  auto read = [](std::string_view text) { return read_terminal_payload(base::as_bytes(text)); };

  auto bare = read(R"({"mailbox":"mb","max":5,"poll_cursor":"c1"})");
  ASSERT_TRUE(bare.has_value()) << display(bare.error());
  EXPECT_EQ(std::get<OnionTerminalRequest::Poll>(bare->request.value).max, 5u);
  EXPECT_EQ(bare->poll_cursor, "c1");

  auto tagged = read(R"({"kind":"poll","mailbox":"mb","poll_cursor":"c2"})");
  ASSERT_TRUE(tagged.has_value());
  EXPECT_EQ(tagged->poll_cursor, "c2");

  // A cursor that does not read leaves the poll without one.
  auto bad_cursor = read(R"({"mailbox":"mb","poll_cursor":7})");
  ASSERT_TRUE(bad_cursor.has_value());
  EXPECT_FALSE(bad_cursor->poll_cursor.has_value());

  // An unknown kind falls back to a poll when the object reads as one.
  auto unknown_kind = read(R"({"kind":"wipe","mailbox":"mb"})");
  ASSERT_TRUE(unknown_kind.has_value());
  EXPECT_TRUE(std::holds_alternative<OnionTerminalRequest::Poll>(unknown_kind->request.value));

  auto ack = read(
      R"({"kind":"ack","mailbox":"mb","owner_token":[1],"envelope_ids":[],"poll_cursor":"x"})");
  ASSERT_TRUE(ack.has_value());
  EXPECT_TRUE(std::holds_alternative<OnionTerminalRequest::Ack>(ack->request.value));
  EXPECT_FALSE(ack->poll_cursor.has_value());

  for (const char* text :
       {R"({"kind":"invite"})", R"({"max":1})", "[]", "", R"({"mailbox":"mb"} x)"}) {
    EXPECT_FALSE(read(text).has_value()) << text;
  }
}

TEST(RelayProtocolServiceRecords, InvitePutResponseLeavesOutAbsentExpiry) {
  InvitePutResponse response{true, 60, 1, std::nullopt};
  EXPECT_EQ(to_json(response), R"({"ok":true,"ttl_secs":60,"uses_left":1})");
  EXPECT_EQ(from_json<InvitePutResponse>(to_json(response)).value(), response);
  response.expires_at = -5;
  EXPECT_EQ(to_json(response), R"({"ok":true,"ttl_secs":60,"uses_left":1,"expires_at":-5})");
  EXPECT_EQ(
      from_json<InvitePutResponse>(R"({"ok":true,"ttl_secs":-1,"uses_left":0,"expires_at":null})")
          .value()
          .expires_at,
      std::nullopt);
  BlobUploadResponse blob{"b1", 1024};
  EXPECT_EQ(from_json<BlobUploadResponse>(to_json(blob)).value(), blob);
  EXPECT_EQ(from_json<BlobUploadResponse>(R"({"blob_id":"b"})").error().detail,
            "missing field `size_bucket` in struct BlobUploadResponse");
}

TEST(RelayProtocolTokenRecords, RoundTripsAndWidths) {
  IssueTokenRequest issue{{1, 2}, "tx", {3}, {4}, 255, {5}};
  EXPECT_EQ(
      to_json(issue),
      R"({"blind_msg":[1,2],"txid":"tx","identity_pubkey":[3],"salt":[4],"layer_id":255,"sig":[5]})");
  EXPECT_EQ(from_json<IssueTokenRequest>(to_json(issue)).value(), issue);
  std::string wide = to_json(issue);
  wide.replace(wide.find("255"), 3, "256");
  EXPECT_EQ(from_json<IssueTokenRequest>(wide).error().path, "layer_id");

  RequireTokenRequest require{"mb", {1}, true};
  EXPECT_EQ(to_json(require), R"({"mailbox":"mb","owner_token":[1],"require":true})");
  EXPECT_FALSE(from_json<RequireTokenRequest>(R"({"mailbox":"mb","owner_token":[1],"require":1})")
                   .has_value());

  auto set = from_json<SetReadTokenRequestV2>(R"({"mailbox":"mb","owner_token":[1]})");
  ASSERT_TRUE(set.has_value());
  EXPECT_TRUE(set->read_token.empty());
  EXPECT_EQ(set->read_token_epochs, 0u);
}

TEST(RelayProtocolReplicateRecords, RoundTrip) {
  ReplicateRequest request{
      {{3, 1, "e", "mb", {1}, 1024, 60}, {{2}}}, -1, base::Bytes(32, 1), base::Bytes(64, 2)};
  auto back = from_json<ReplicateRequest>(to_json(request));
  ASSERT_TRUE(back.has_value()) << display(back.error());
  EXPECT_EQ(*back, request);
  EXPECT_EQ(to_json(ReplicateResponse{true, false}), R"({"stored":true,"duplicate":false})");
}

}  // namespace
