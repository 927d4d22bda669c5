// Object, device list, group slot, invite and backup requests against a stand-in relay: the
// headers and bodies that go out, the fixed download cap and each method's status mapping.
#include <gtest/gtest.h>

#include "core_crypto/signatures.h"
#include "core_crypto/testing/fixed_keys.h"
#include "json/codec.h"
#include "messenger_relay_client/relay_client.h"
#include "messenger_relay_client/response_reading.h"
#include "messenger_relay_client/testing/fake_relay.h"

namespace messenger_relay_client {
namespace {

using testing::FakeAnswer;
using testing::FakeRelay;
using Kind = RelayClientError::Kind;

// Chosen to show mistakes in the hex form: 0x00 and 0x01 need their leading zero, and 0xAB and
// 0xFF must come out in lower case. The 16 bytes make 32 digits.
constexpr std::array<uint8_t, 16> kSenderToken = {0x00, 0x01, 0xAB, 0xFF, 0, 0, 0, 0,
                                                  0,    0,    0,    0,    0, 0, 0, 0x10};

// Gives an address that was in use and no longer is. The string is made before the relay is
// destroyed at the end of the function, so it stays valid.
std::string dead_base() {
  FakeRelay gone(FakeAnswer{});
  return gone.base();
}

// The four downloads, each reduced to its bytes or its error.
struct Download {
  const char* name;
  const char* path;
  // A common signature lets one loop run all four downloads, though the backup call returns a
  // different type from the others.
  std::function<base::Result<base::Bytes, RelayClientError>(const RelayClient&)> fetch;
};
const Download kDownloads[] = {
    {"blob", "/v1/blob/ab01", [](const RelayClient& c) { return c.fetch_blob("ab01"); }},
    {"invite", "/v1/invite/ab01", [](const RelayClient& c) { return c.fetch_invite("ab01"); }},
    {"device list", "/v1/devicelist/ab01",
     [](const RelayClient& c) { return c.fetch_device_list("ab01"); }},
    {"backup", "/v1/backup/ab01",
     [](const RelayClient& c) -> base::Result<base::Bytes, RelayClientError> {
       // There are two ways to have no bytes here. A failed fetch leaves through TRY with its own
       // error, while an empty optional, "no backup", is turned into NotFound so that it fits the
       // common signature.
       auto backup = TRY(c.fetch_cloud_backup("ab01"));
       if (!backup) return base::fail(RelayClientError(Kind::NotFound));
       return std::move(*backup);
     }},
};

TEST(RelayObjectRequests, DownloadsUseTheFixedCapNotTheClientCap) {
  // Exactly the largest object allowed. This size must pass, and the same text with one more byte
  // must fail, which fixes the limit to the byte.
  std::string full(kMaxObjectBytes, 'z');
  for (const auto& download : kDownloads) {
    {
      FakeRelay relay(FakeAnswer{200, full});
      // The client's own cap is only 16 bytes here, yet the full object must arrive. If downloads
      // followed the client's cap, this would be malformed.
      auto bytes = download.fetch(relay.client(16));
      ASSERT_TRUE(bytes.has_value()) << download.name;
      EXPECT_EQ(bytes->size(), kMaxObjectBytes);
      auto seen = relay.only_request();
      EXPECT_EQ(seen.method, "GET");
      EXPECT_EQ(seen.path, download.path);
    }
    // The other half of the check uses the client's default cap. The block above has ended by now,
    // so its relay is gone before this one starts.
    FakeRelay relay(FakeAnswer{200, full + "z"});
    auto over = download.fetch(relay.client());
    ASSERT_FALSE(over.has_value()) << download.name;
    EXPECT_EQ(over.error(), RelayClientError(Kind::Malformed)) << download.name;
  }
}

TEST(RelayObjectRequests, DownloadStatusMapping) {
  // The same status means different things to different methods. With 404, a blob or an invite is
  // NotFound, a device list is Malformed, and a backup is a success that holds nothing.
  struct Case {
    int status;
    RelayClientError blob_or_invite, device_list;
    std::optional<RelayClientError> backup;  // nothing: "no backup"
  } cases[] = {
      {404, Kind::NotFound, Kind::Malformed, std::nullopt},
      {410, Kind::Expired, Kind::Malformed, std::nullopt},
      {403, Kind::Unauthorized, Kind::Malformed, Kind::Unauthorized},
      {500, RelayClientError::server(500), Kind::Malformed, RelayClientError::server(500)},
      {503, RelayClientError::server(503), Kind::Malformed, RelayClientError::server(503)},
      {302, Kind::RelayUnavailable, Kind::Malformed, Kind::RelayUnavailable},
  };
  for (const auto& c : cases) {
    // One relay gives this status to all four calls below, so the differences in the results come
    // from the methods and not from the answers.
    FakeRelay relay(FakeAnswer{c.status, "{\"error\":\"x\"}"});
    auto client = relay.client();
    EXPECT_EQ(client.fetch_blob("ab").error(), c.blob_or_invite) << c.status;
    EXPECT_EQ(client.fetch_invite("ab").error(), c.blob_or_invite) << c.status;
    EXPECT_EQ(client.fetch_device_list("ab").error(), c.device_list) << c.status;
    auto backup = client.fetch_cloud_backup("ab");
    if (c.backup) {
      ASSERT_FALSE(backup.has_value()) << c.status;
      EXPECT_EQ(backup.error(), *c.backup) << c.status;
    } else {
      ASSERT_TRUE(backup.has_value()) << c.status;
      // The outer result is a success, so this looks at the optional inside it, which must be
      // empty.
      EXPECT_FALSE(*backup) << c.status;
    }
  }
}

TEST(RelayObjectRequests, BackupFetchThatFailsIsNotNoBackup) {
  auto down = MUST(RelayClient::with_transport(dead_base(), {}));
  // Being unable to ask is an error, not an empty success. Otherwise a caller would take a relay
  // that is down for an account without a backup.
  EXPECT_EQ(down.fetch_cloud_backup("ab").error(), RelayClientError(Kind::RelayUnavailable));
  FakeRelay found(FakeAnswer{200, "sealed", "x-expires-at: 99\r\n"});
  auto backup = found.client().fetch_cloud_backup("ab");
  // Two layers have to be checked before the bytes are read: the call succeeded, and it found a
  // backup. Hence the double dereference below.
  ASSERT_TRUE(backup.has_value() && *backup);
  EXPECT_EQ(base::as_text(**backup), "sealed");
}

TEST(RelayObjectRequests, IdentifiersThatCouldChangeTheRequestAreRefused) {
  // The relay would answer 200 to anything, so the errors below can only come from the client's
  // own check of the identifier.
  FakeRelay relay(FakeAnswer{200, "{}"});
  auto client = relay.client();
  // Download identifiers become part of the path and upload identifiers go into a header. The list
  // therefore has characters that would split or end a path, a line break that would start a new
  // header, blanks, a non-ASCII letter and the empty identifier.
  for (std::string_view id :
       {"", "a/b", "..", "a?b", "a#b", "a\r\nx-evil: 1", "a\tb", "a b", "a\xc3\xa9"}) {
    EXPECT_EQ(client.fetch_blob(id).error(), RelayClientError(Kind::Malformed));
    EXPECT_EQ(client.fetch_cloud_backup(id).error(), RelayClientError(Kind::Malformed));
    EXPECT_EQ(client.upload_invite(id, 1, 1, {}).error(), RelayClientError(Kind::Malformed));
    EXPECT_EQ(client.store_cloud_backup(id, {}).error(), RelayClientError(Kind::Malformed));
    // This method returns only a bool, so the refusal cannot be told from other failures.
    EXPECT_FALSE(client.upload_device_list(id, 1, {}));
  }
  // Settles that each identifier was refused before anything was sent, not after a round trip.
  EXPECT_TRUE(relay.requests().empty());
}

TEST(RelayObjectRequests, BlobUploadKeepsOnlyAReceiptThatHolds) {
  using relay_receipts::BlobReceiptRejection;
  auto relay_key = core_crypto::testing::filled_key(7);
  std::array<uint8_t, 32> other_key{};
  other_key.fill(9);
  base::Bytes ciphertext = {1, 2, 3, 4, 5};
  // Each receipt is signed with relay_key, also the ones with the wrong size or blob. Their
  // signature holds, so the refusal must name the field that differs.
  auto receipt_for = [&](std::string blob_id, uint64_t size) {
    relay_receipts::BlobReceiptV1 receipt{{}, std::move(blob_id), size, 100, 200, {}};
    return wire_json::to_json(receipt.signed_with(relay_key));
  };
  // A refusal carries either the reason a receipt was rejected or an ordinary client error. The
  // ciphertext has 5 bytes, so a receipt for 4 is a SizeMismatch. "other relay" is a good receipt
  // held against another expected key.
  struct Case {
    const char* name;
    int status;
    std::string body;
    // A view that holds no bytes of its own, so the keys it looks at must outlive the table.
    std::span<const uint8_t, 32> expected;
    std::optional<BlobUploadRefused> refused;
  } cases[] = {
      {"good", 200, receipt_for("b1", 5), relay_key.public_key_bytes(), std::nullopt},
      {"other size", 200, receipt_for("b1", 4), relay_key.public_key_bytes(),
       BlobUploadRefused{BlobReceiptRejection::SizeMismatch}},
      {"other blob", 200, receipt_for("b2", 5), relay_key.public_key_bytes(),
       BlobUploadRefused{BlobReceiptRejection::BlobMismatch}},
      {"other relay", 200, receipt_for("b1", 5), other_key,
       BlobUploadRefused{BlobReceiptRejection::WrongRelay}},
      {"no receipt", 200, "{}", relay_key.public_key_bytes(),
       BlobUploadRefused{RelayClientError(Kind::Malformed)}},
      {"full", 507, "", relay_key.public_key_bytes(),
       BlobUploadRefused{RelayClientError(Kind::QuotaExceeded)}},
  };
  for (const auto& c : cases) {
    FakeRelay relay(FakeAnswer{c.status, c.body});
    auto receipt = relay.client().upload_blob_v2("b1", kSenderToken, c.expected, ciphertext);
    if (!c.refused) {
      ASSERT_TRUE(receipt.has_value()) << c.name << ": " << display(receipt.error());
      EXPECT_EQ(receipt->size_bytes, 5u);
    } else {
      ASSERT_FALSE(receipt.has_value()) << c.name;
      EXPECT_EQ(receipt.error(), *c.refused) << c.name << ": " << display(receipt.error());
    }
    auto seen = relay.only_request();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.path, "/v1/blob/upload_v2");
    EXPECT_EQ(seen.header("x-blob-id"), "b1");
    EXPECT_EQ(seen.header("x-sender-token"), "0001abff000000000000000000000010");
    // The body is raw ciphertext and not JSON, so no content type is sent.
    EXPECT_FALSE(seen.header("content-type"));
    EXPECT_EQ(seen.body, std::string("\x01\x02\x03\x04\x05"));
  }
  // The text form gives the bare reason, whichever of the two kinds of refusal it is.
  EXPECT_EQ(display(BlobUploadRefused{BlobReceiptRejection::SizeMismatch}), "SizeMismatch");
  EXPECT_EQ(display(BlobUploadRefused{RelayClientError::server(502)}), "Server(502)");
}

TEST(RelayObjectRequests, RegistrationBundleUpload) {
  FakeRelay relay(FakeAnswer{200, R"({"blob_id":"ab01","size_bucket":1024})"});
  // The last byte is zero on purpose: a body handled as a C string would lose it.
  auto answer = relay.client().upload_registration_bundle("ab01", kSenderToken, {1, 2, 0});
  ASSERT_TRUE(answer.has_value()) << display(answer.error());
  EXPECT_EQ(answer->blob_id, "ab01");
  EXPECT_EQ(answer->size_bucket, 1024u);
  auto seen = relay.only_request();
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.path, "/v1/registration/bundle/upload");
  EXPECT_EQ(seen.header("x-blob-id"), "ab01");
  EXPECT_EQ(seen.header("x-sender-token"), "0001abff000000000000000000000010");
  EXPECT_FALSE(seen.header("content-type"));
  // The length is given because a string built from the literal alone would stop at the zero byte
  // and hold two bytes instead of three.
  EXPECT_EQ(seen.body, std::string("\x01\x02\x00", 3));
}

TEST(RelayObjectRequests, DeviceListUploadIsAcceptedOrNot) {
  // Success is any of 200 and 204, and the body is not JSON in any case, so the status alone
  // decides.
  for (auto [status, accepted] : {std::pair{200, true}, {204, true}, {403, false}, {400, false}}) {
    FakeRelay relay(FakeAnswer{status, "not json"});
    EXPECT_EQ(relay.client().upload_device_list("abcd", 7, base::to_bytes("{\"v\":7}")), accepted);
    auto seen = relay.only_request();
    EXPECT_EQ(seen.path, "/v1/devicelist/upload");
    EXPECT_EQ(seen.header("x-account-hex"), "abcd");
    EXPECT_EQ(seen.header("x-list-version"), "7");
    EXPECT_EQ(seen.body, "{\"v\":7}");
  }
  auto down = MUST(RelayClient::with_transport(dead_base(), {}));
  // A relay that cannot be reached gives the same false as one that refuses.
  EXPECT_FALSE(down.upload_device_list("abcd", 7, {}));
}

TEST(RelayObjectRequests, GroupSlotUploadFailsAsMalformed) {
  // Every failing status here ends as Malformed, even 403 and 500, which other methods report as
  // Unauthorized and as a server error. With 200 the unreadable body does no harm.
  for (int status : {200, 403, 426, 500, 404}) {
    FakeRelay relay(FakeAnswer{status, "not json"});
    auto result = relay.client().upload_group_relay("g1", {7});
    if (status == 200) {
      EXPECT_TRUE(result.has_value());
    } else {
      EXPECT_EQ(result.error(), RelayClientError(Kind::Malformed)) << status;
    }
    auto seen = relay.only_request();
    EXPECT_EQ(seen.path, "/v1/grouprelay/upload");
    EXPECT_EQ(seen.header("x-group-id"), "g1");
    EXPECT_EQ(seen.body, "\x07");
  }
}

TEST(RelayObjectRequests, InviteUploadSendsItsAskInDecimal) {
  FakeRelay relay(
      FakeAnswer{200, R"({"ok":true,"ttl_secs":3600,"uses_left":5,"expires_at":1700000000})"});
  // Asks for the largest 32-bit number of uses, which must be written unsigned: as a signed number
  // it would go out as -1.
  auto answer = relay.client().upload_invite("ff00", 86400, UINT32_MAX, {1});
  ASSERT_TRUE(answer.has_value()) << display(answer.error());
  // The relay grants less than was asked, 3600 seconds instead of 86400. The caller must get the
  // relay's figures, not its own request back.
  EXPECT_EQ(answer->ttl_secs, 3600);
  EXPECT_EQ(answer->uses_left, 5);
  EXPECT_EQ(answer->expires_at, 1700000000);
  auto seen = relay.only_request();
  EXPECT_EQ(seen.path, "/v1/invite");
  EXPECT_EQ(seen.header("x-invite-id"), "ff00");
  EXPECT_EQ(seen.header("x-invite-ttl"), "86400");
  EXPECT_EQ(seen.header("x-invite-uses"), "4294967295");
  EXPECT_FALSE(seen.header("content-type"));
}

TEST(RelayObjectRequests, BackupUploadStatusMapping) {
  // Only 400 and 413 count as Malformed. The other failures become RelayUnavailable, including
  // 507, which a blob upload reports as QuotaExceeded, and 403, which a download reports as
  // Unauthorized.
  struct Case {
    int status;
    std::optional<RelayClientError> error;
  } cases[] = {
      {200, std::nullopt},           {400, Kind::Malformed},        {413, Kind::Malformed},
      {507, Kind::RelayUnavailable}, {500, Kind::RelayUnavailable}, {403, Kind::RelayUnavailable},
  };
  for (const auto& c : cases) {
    FakeRelay relay(FakeAnswer{c.status, "not json"});
    auto result = relay.client().store_cloud_backup("b1", {1, 2});
    if (!c.error) {
      EXPECT_TRUE(result.has_value());
    } else {
      EXPECT_EQ(result.error(), *c.error) << c.status;
    }
    auto seen = relay.only_request();
    EXPECT_EQ(seen.path, "/v1/backup/upload");
    EXPECT_EQ(seen.header("x-backup-id"), "b1");
    EXPECT_EQ(seen.body, std::string("\x01\x02"));
  }
}

}  // namespace
}  // namespace messenger_relay_client
