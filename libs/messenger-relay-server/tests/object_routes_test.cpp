/*
 * Drives the relay's object routes through a router over an in-memory store, with no network:
 * device lists, group relay descriptors and blobs. Helpers build an upload with chosen headers,
 * and tables of cases pair each upload with the status it must get. A table runs against one
 * router, so what an earlier case stored can decide a later one, and the order of cases matters.
 * In these tables 400 answers input that cannot be read or has the wrong shape, and 403 answers
 * input that reads well but fails a check.
 */
#include <gtest/gtest.h>

#include "base/encoding.h"
#include "messenger_registration/group_relay.h"
#include "messenger_relay_protocol/group_slot.h"
#include "messenger_relay_server/env.h"
#include "messenger_relay_store/conventions.h"
#include "object_fixture.h"
#include "relay_receipts/blob_receipt.h"

namespace messenger_relay_server {
namespace {

using http::server::Field;
using http::server::Response;
using messenger_registration::group_relay::GroupRelayDescriptor;
using messenger_relay_protocol::group_slot::GroupSlotMessageV2;

// A device list reader for tests: "<account hex>:<version>:<ok|bad>".
DeviceListReader fake_lists() {
  return [](std::string_view body) -> std::optional<DeviceListHead> {
    auto first = body.find(':');
    // When the first colon is missing, first + 1 wraps to 0 and this search just starts over; the
    // test on the next line then rejects the body.
    auto second = body.find(':', first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos) return std::nullopt;
    auto account = base::from_hex(body.substr(0, first));
    auto version = parse_decimal(body.substr(first + 1, second - first - 1));
    if (!account || !version) return std::nullopt;
    // A bad signature is still a readable list, reported through the last field. That lets the
    // route answer 403 for it and 400 for a body that cannot be read.
    return DeviceListHead{*account, *version, body.substr(second + 1) == "ok"};
  };
}

constexpr const char* kAccount = "a1b2";

// A null version or account leaves that header out, which is different from sending it empty.
Response upload_list(const http::server::Router& router, const char* version, const char* account,
                     std::string body) {
  std::vector<Field> headers;
  if (version) headers.push_back({"x-list-version", version});
  if (account) headers.push_back({"x-account-hex", account});
  return call(router, with_body("POST", "/v1/devicelist/upload", std::move(body), headers));
}

TEST(RelayServerDeviceLists, UploadChecksInOrderAndKeepsTheBytes) {
  RelayServices services;
  services.device_lists = fake_lists();
  // The services go in when the table is built. The reader in them stands for real signature
  // checking, so the bodies can be short strings.
  auto router = route_table(object_store(), std::move(services));
  struct Case {
    const char* name;
    const char* version;
    const char* account;
    std::string body;
    unsigned status;
  };
  // The refused cases come first and store nothing that blocks "accepted", which sets version 5.
  // After it version 2 is refused as older, while 5 again passes. 9223372036854775808 is one more
  // than a signed 64-bit integer holds, and "+5" shows that a leading plus sign is read.
  const Case cases[] = {
      {"no version", nullptr, kAccount, "a1b2:3:ok", 400},
      {"version not a number", "3a", kAccount, "a1b2:3:ok", 400},
      {"version past i64", "9223372036854775808", kAccount, "a1b2:3:ok", 400},
      {"no account", "3", nullptr, "a1b2:3:ok", 400},
      {"not a list", "3", kAccount, "garbage", 400},
      {"upper-case account", "3", "A1B2", "a1b2:3:ok", 403},
      {"other account", "3", "a1b3", "a1b2:3:ok", 403},
      {"header and body versions differ", "3", kAccount, "a1b2:4:ok", 403},
      {"signature fails", "3", kAccount, "a1b2:3:bad", 403},
      {"accepted", "+5", kAccount, "a1b2:5:ok", 200},
      {"older version", "2", kAccount, "a1b2:2:ok", 403},
      {"same version again", "5", kAccount, "a1b2:5:ok", 200},
  };
  for (const auto& c : cases) {
    Response answer = upload_list(*router, c.version, c.account, c.body);
    EXPECT_EQ(answer.status, c.status) << c.name << ": " << answer.body;
  }
  // The expiry counts from the start of the current minute, not from the exact second: an upload
  // at second 90 would expire at 60 + 31536000.
  auto minute = messenger_relay_store::floor_to_minute(int64_t(now_secs()));
  Response answer = upload_list(*router, "6", kAccount, "a1b2:6:ok");
  EXPECT_EQ(answer.body,
            R"({"expires_at":)" + std::to_string(minute + 31536000) + R"(,"ok":true,"version":6})");
  Response fetched = call(*router, request("GET", "/v1/devicelist/a1b2"));
  EXPECT_EQ(fetched.status, 200u);
  // The list comes back byte for byte as uploaded, as the newest version, 6.
  EXPECT_EQ(fetched.body, "a1b2:6:ok");
  EXPECT_EQ(header_value(fetched, "content-type"), "application/octet-stream");
  EXPECT_EQ(call(*router, request("GET", "/v1/devicelist/ffff")).body, R"({"error":"not found"})");
}

// No reader is set in the services, so even a well-formed list gets 403. The missing header still
// gets 400, which shows that headers are checked before the verifier is needed.
TEST(RelayServerDeviceLists, WithoutAVerifierEveryUploadIsRefused) {
  auto router = route_table(object_store());
  EXPECT_EQ(upload_list(*router, "1", kAccount, "a1b2:1:ok").status, 403u);
  EXPECT_EQ(upload_list(*router, nullptr, kAccount, "a1b2:1:ok").status, 400u);
}

// The admin byte fills a whole signing key, so descriptors made with 7 share one admin and those
// made with 8 belong to another.
GroupRelayDescriptor descriptor(uint8_t admin, std::string group, uint64_t version) {
  return GroupRelayDescriptor::create(filled_key(admin), std::move(group), {1, 2, 3},
                                      {"https://relay.example"}, version);
}

// Wraps a descriptor in a signed slot message whose seq equals the descriptor's version. The
// signing key is passed separately, so an envelope can be signed by a key other than the
// descriptor's admin.
std::string envelope(const GroupRelayDescriptor& d, uint8_t admin, std::string slot_id,
                     void (*spoil)(GroupSlotMessageV2&) = nullptr) {
  GroupSlotMessageV2 slot;
  slot.slot_id = std::move(slot_id);
  slot.seq = d.version;
  slot.descriptor = base::to_bytes(wire_json::to_json(d));
  // Spoiling before signing puts the changed field under a valid signature. With seq set to 4, the
  // refusal is then due to the mismatch with version 5 and not to a broken signature.
  if (spoil) spoil(slot);
  slot.sign(filled_key(admin));
  if (spoil) spoil(slot);  // a spoiled signature stays spoiled
  return wire_json::to_json(slot);
}

// A null group sends no x-group-id header; an empty string sends the header with no value.
Response upload_group(const http::server::Router& router, const char* group, std::string body) {
  std::vector<Field> headers;
  if (group) headers.push_back({"x-group-id", group});
  return call(router, with_body("POST", "/v1/grouprelay/upload", std::move(body), headers));
}

TEST(RelayServerGroupRelay, RefusalsOfBothForms) {
  auto router = route_table(object_store());
  auto good = descriptor(7, "grp", 5);
  auto other_group = descriptor(7, "other", 5);
  auto no_relay_key = good;
  no_relay_key.relay_pubkey.clear();
  struct Case {
    const char* name;
    const char* group;
    std::string body;
    unsigned status;
  };
  // Declared before the cases because one of them keeps a pointer into it. Header and slot id
  // match in that case, so the length alone is what is wrong.
  const std::string long_id(129, 'g');
  // The body may be an envelope or a bare descriptor. Slot ids are compared by case, so "GRP" does
  // not match "grp". A signature of 63 bytes is malformed and gets 400, while one of 64 wrong
  // bytes gets 403.
  const Case cases[] = {
      {"no header", nullptr, envelope(good, 7, "grp"), 400},
      {"empty header", "", envelope(good, 7, "grp"), 400},
      {"v 1", "grp", envelope(good, 7, "grp", [](GroupSlotMessageV2& s) { s.v = 1; }), 400},
      {"v 3", "grp", envelope(good, 7, "grp", [](GroupSlotMessageV2& s) { s.v = 3; }), 400},
      {"slot id of 129 bytes", long_id.c_str(), envelope(good, 7, long_id), 400},
      {"slot id in other case", "GRP", envelope(good, 7, "grp"), 400},
      {"sig_owner of 63 bytes", "grp",
       envelope(good, 7, "grp", [](GroupSlotMessageV2& s) { s.sig_owner.resize(63); }), 400},
      {"sig_owner that fails", "grp",
       envelope(good, 7, "grp", [](GroupSlotMessageV2& s) { s.sig_owner.assign(64, 1); }), 403},
      {"sig_owner by another key", "grp", envelope(good, 8, "grp"), 403},
      {"seq one below version", "grp",
       envelope(good, 7, "grp", [](GroupSlotMessageV2& s) { s.seq = 4; }), 403},
      {"enveloped other group", "grp", envelope(other_group, 7, "grp"), 403},
      {"bare other group", "grp", wire_json::to_json(other_group), 403},
      {"bare without relay key", "grp", wire_json::to_json(no_relay_key), 403},
      {"bare garbage", "grp", "{}", 400},
  };
  for (const auto& c : cases) {
    Response answer = upload_group(*router, c.group, c.body);
    EXPECT_EQ(answer.status, c.status) << c.name << ": " << answer.body;
  }
  // None of the refused uploads may leave anything behind under the group's name.
  EXPECT_EQ(call(*router, request("GET", "/v1/grouprelay/grp")).status, 404u);
}

TEST(RelayServerGroupRelay, VersionsRiseUnderOneAdminKey) {
  auto router = route_table(object_store());
  auto minute = messenger_relay_store::floor_to_minute(int64_t(now_secs()));
  // Extra white space: the stored bytes are the upload's, not a re-encoding.
  std::string bare = " " + wire_json::to_json(descriptor(7, "grp", 5)) + " ";
  Response first = upload_group(*router, "grp", bare);
  EXPECT_EQ(first.body,
            R"({"expires_at":)" + std::to_string(minute + 31536000) + R"(,"ok":true,"seq":5})");
  EXPECT_EQ(call(*router, request("GET", "/v1/grouprelay/grp")).body, bare);
  // Version 5 is already stored, so it is refused even in the other form. Device lists differ
  // here: they take the same version again.
  EXPECT_EQ(upload_group(*router, "grp", envelope(descriptor(7, "grp", 5), 7, "grp")).status, 403u);
  auto six = descriptor(7, "grp", 6);
  EXPECT_EQ(upload_group(*router, "grp", envelope(six, 7, "grp")).status, 200u);
  // An envelope is unwrapped before storing: readers get the descriptor inside it, not the slot
  // message.
  EXPECT_EQ(call(*router, request("GET", "/v1/grouprelay/grp")).body, wire_json::to_json(six));
  // Version 7 is higher than the stored 6 and the envelope is properly signed, but by admin key 8.
  // The group stays with the key of its first upload.
  EXPECT_EQ(upload_group(*router, "grp", envelope(descriptor(8, "grp", 7), 8, "grp")).status, 403u);
}

// b3sum of "attachment bytes".
constexpr const char* kBlobId = "5e6f5737b504373c17870ebc7745dc978bf21fc3cba8221a9b59edd4d237db3f";
// The blob id is the hash of the exact body the tests below send, so changing that text means
// computing a new id.
const std::vector<Field> kBlobHeaders = {{"x-sender-token", std::string(32, 'a')},
                                         {"x-blob-id", kBlobId}};

TEST(RelayServerBlobs, DurableUploadAnswersASignedReceipt) {
  RelayServices services;
  services.keys = fixed_keys();
  auto router = route_table(object_store(), std::move(services));
  Response answer =
      call(*router, with_body("POST", "/v1/blob/upload_v2", "attachment bytes", kBlobHeaders));
  ASSERT_EQ(answer.status, 200u) << answer.body;
  auto receipt = wire_json::from_json<relay_receipts::BlobReceiptV1>(answer.body).value();
  // The receipt must verify under the public half of the fixture's identity key and name this blob
  // with its size: "attachment bytes" is 16 bytes long.
  EXPECT_TRUE(receipt.check(filled_key(0x42).public_key_bytes(), kBlobId, 16).has_value());
  // The storing time is a whole minute, so the receipt does not show the exact second.
  EXPECT_EQ(receipt.stored_at % 60, 0);
  // The same blob again: the receipt names the first storing time.
  Response again =
      call(*router, with_body("POST", "/v1/blob/upload_v2", "attachment bytes", kBlobHeaders));
  EXPECT_EQ(wire_json::from_json<relay_receipts::BlobReceiptV1>(again.body)->stored_at,
            receipt.stored_at);
  EXPECT_EQ(call(*router, request("GET", std::string("/v1/blob/") + kBlobId)).body,
            "attachment bytes");
}

// A receipt cannot be signed without an identity key, so the upload must fail as a whole. The 404
// at the end shows that no blob was kept for which the sender holds no receipt.
TEST(RelayServerBlobs, DurableUploadWithoutAnIdentityKeyStoresNothing) {
  auto router = route_table(object_store());
  Response answer =
      call(*router, with_body("POST", "/v1/blob/upload_v2", "attachment bytes", kBlobHeaders));
  EXPECT_EQ(answer.status, 500u);
  EXPECT_EQ(answer.body, R"({"error":"internal relay error"})");
  EXPECT_EQ(call(*router, request("GET", std::string("/v1/blob/") + kBlobId)).status, 404u);
}

}  // namespace
}  // namespace messenger_relay_server
