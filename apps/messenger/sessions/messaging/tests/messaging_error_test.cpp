// The messaging error's rendering and interface failure code over every kind, its conversion
// from store errors, and the stored names of chat delivery states.
#include "messenger_app/messaging/messaging_error.h"

#include <gtest/gtest.h>

#include "messenger_app/messaging/chat_status.h"
#include "relay_receipts/blob_receipt.h"

namespace {

using namespace messenger_app::messaging;
using messenger_relay_client::BundleRefused;
using messenger_relay_client::RelayClientError;
using Code = UiFailureCode;
namespace hs = messenger_registration::handshake_v2;

// Checks two views of one error. The rendering keeps the full detail, while the interface code is
// coarser: several kinds share Internal, and both a refused bundle and a handshake mismatch become
// ContactNotTrusted. A new kind needs its own row here, as nothing in the loop notices a missing
// one.
TEST(MessagingError, RenderingAndUiFailureOfEveryKind) {
  using RK = RelayClientError::Kind;
  struct Case {
    MessagingError error;
    std::string_view rendering;
    Code code;
    // These default to nothing, so a row that names no numbers also asserts that the failure
    // carries none. The text and attachment limits fill them in; PayloadTooLarge from the relay
    // shares the AttachmentTooLarge code but has no sizes to give.
    std::optional<uint64_t> size = {};
    std::optional<uint64_t> limit = {};
  };
  // The rows cover each branch worth telling apart: two server statuses that map alike, a text one
  // over the limit (16190 against 16189), and a blob id with quotes, which must come out escaped
  // inside its own quotes. In the stale bundle expired_by is the difference of the heights, 130 -
  // 100 = 30.
  const Case cases[] = {
      {MessagingError::group_protocol("not a member"), R"(GroupProtocol("not a member"))",
       Code::Internal},
      {MessagingError::relay(RelayClientError::server(503)), "Relay(Server(503))",
       Code::RelayUnreachable},
      {MessagingError::relay(RelayClientError::server(500)), "Relay(Server(500))",
       Code::RelayUnreachable},
      {MessagingError::relay(RK::RelayUnavailable), "Relay(RelayUnavailable)",
       Code::RelayUnreachable},
      {MessagingError::relay(RK::Unauthorized), "Relay(Unauthorized)", Code::Internal},
      {MessagingError::relay(RK::QuotaExceeded), "Relay(QuotaExceeded)", Code::RelayOutOfCapacity},
      {MessagingError::relay(RK::PayloadTooLarge), "Relay(PayloadTooLarge)",
       Code::AttachmentTooLarge},
      {MessagingError::relay(RK::Malformed), "Relay(Malformed)", Code::Internal},
      {MessagingError::relay(RK::RateLimited), "Relay(RateLimited)", Code::RelayThrottled},
      {MessagingError::relay(RK::Expired), "Relay(Expired)", Code::Internal},
      {MessagingError::relay(RK::NotFound), "Relay(NotFound)", Code::Internal},
      {MessagingError::relay(RK::Conflict), "Relay(Conflict)", Code::Internal},
      {MessagingError::relay(RK::ProtocolMismatch), "Relay(ProtocolMismatch)", Code::Internal},
      {MessagingError::relay(RK::ProxyRequired), "Relay(ProxyRequired)", Code::RouteUnavailable},
      {MessagingError::Kind::Crypto, "Crypto", Code::Internal},
      {MessagingError::Kind::Store, "Store", Code::Internal},
      {MessagingError::Kind::SessionStale, "SessionStale", Code::Internal},
      {MessagingError::Kind::ContactNotTrusted, "ContactNotTrusted", Code::ContactNotTrusted},
      {MessagingError::Kind::RecipientHasNoEnvelopeKey, "RecipientHasNoEnvelopeKey",
       Code::RecipientHasNoEnvelopeKey},
      {MessagingError::Kind::LetterQueueFull, "LetterQueueFull", Code::LetterQueueFull},
      {MessagingError::text_too_long(20000, 16189), "TextTooLong { size: 20000, limit: 16189 }",
       Code::TextTooLong, 20000, 16189},
      {MessagingError::text_too_long(16190, 16189), "TextTooLong { size: 16190, limit: 16189 }",
       Code::TextTooLong, 16190, 16189},
      {MessagingError::bundle_refused({BundleRefused::Stale{100, 130, 30}}),
       "BundleRefused(Stale { valid_until_height: 100, height: 130, expired_by: 30 })",
       Code::ContactNotTrusted},
      {MessagingError::bundle_refused({BundleRefused::TooFar{40000, 20160}}),
       "BundleRefused(TooFar { declared: 40000, cap: 20160 })", Code::ContactNotTrusted},
      {MessagingError::handshake_mismatch({hs::HandshakeV2Mismatch::Genesis{}}),
       "HandshakeMismatch(Genesis)", Code::ContactNotTrusted},
      {MessagingError::handshake_mismatch({hs::HandshakeV2Mismatch::Generation{1, 2}}),
       "HandshakeMismatch(Generation { ours: 1, theirs: 2 })", Code::ContactNotTrusted},
      {MessagingError::attachment_too_large(30'000'000, 25'000'000),
       "AttachmentTooLarge { size: 30000000, limit: 25000000 }", Code::AttachmentTooLarge,
       30'000'000, 25'000'000},
      {MessagingError::attachment_not_acknowledged("blob \"7\"", BlobReceiptRefusal::NoRetention),
       R"(AttachmentNotAcknowledged { blob_id: "blob \"7\"", reason: NoRetention })",
       Code::Internal},
      {MessagingError::Kind::AttachmentSwarmUnauthenticated, "AttachmentSwarmUnauthenticated",
       Code::RouteUnavailable},
      {MessagingError::ghost_first_contact_has_no_onion_route(FirstContactFetch::PrekeyBundle),
       "GhostFirstContactHasNoOnionRoute { what: PrekeyBundle }", Code::RouteUnavailable},
      {MessagingError::ghost_first_contact_has_no_onion_route(
           FirstContactFetch::DevicePrekeyBundle),
       "GhostFirstContactHasNoOnionRoute { what: DevicePrekeyBundle }", Code::RouteUnavailable},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(debug(c.error), c.rendering);
    EXPECT_EQ(c.error.ui_failure(), (UiFailure{c.code, c.size, c.limit})) << c.rendering;
  }
  // Pins the number of the last kind in the table, which names fifteen kinds, 0 to 14. Putting an
  // unnumbered kind before it would shift the value and fail here; adding one after it would not
  // be noticed.
  EXPECT_EQ(uint8_t(MessagingError::Kind::GhostFirstContactHasNoOnionRoute), 14);
}

// The conversion drops which store error it was, so callers can tell that the store failed but not
// why. Whoever needs the cause has to look at the StoreError before it is converted.
TEST(MessagingError, EveryStoreErrorIsStore) {
  using SK = messenger_store::StoreError::Kind;
  for (SK kind :
       {SK::HistoryCursorMissing, SK::Db, SK::WrongKeyOrCorrupt, SK::UnsupportedSchemaVersion,
        SK::RegistrationCorrupt, SK::ReadReceiptsUnavailable, SK::NestedTransaction}) {
    // Written as a copy initialisation on purpose of the check: it compiles only while the
    // conversion is implicit, which is what lets a store error be returned where a MessagingError
    // is expected.
    MessagingError error = messenger_store::StoreError(kind);
    EXPECT_EQ(error, MessagingError(MessagingError::Kind::Store));
    EXPECT_EQ(debug(error), "Store");
  }
  // A store error can also wrap an SQLite error, here code 5, busy. Neither its code nor its text
  // survives into the rendering.
  MessagingError from_sqlite = messenger_store::StoreError(sqlite::Error{5, "database is locked"});
  EXPECT_EQ(debug(from_sqlite), "Store");
}

// The two enums use different names, so the pairs are spelled out: BadValidity, for one, becomes
// NoRetention. A conversion that goes by number depends on both enums keeping the same order, and
// a value inserted or moved in just one of them would make these pairs disagree.
TEST(MessagingError, BlobReceiptRejectionsBecomeRefusalsByNumber) {
  using R = relay_receipts::BlobReceiptRejection;
  const std::pair<R, BlobReceiptRefusal> cases[] = {
      {R::WrongRelay, BlobReceiptRefusal::WrongRelay},
      {R::BlobMismatch, BlobReceiptRefusal::WrongBlob},
      {R::SizeMismatch, BlobReceiptRefusal::WrongSize},
      {R::BadValidity, BlobReceiptRefusal::NoRetention},
      {R::BadSignature, BlobReceiptRefusal::BadSignature},
  };
  for (auto [rejection, refusal] : cases) {
    EXPECT_EQ(blob_receipt_refusal(rejection), refusal) << display(rejection);
  }
}

// Unlike debug, display gives a sentence for people. The numbers appear in the order of the
// fields: valid until 100, now 130, 30 blocks late; then 40000 blocks asked for against a ceiling
// of 20160, worded as two roster epochs. The match is byte for byte, so this source must stay
// UTF-8.
TEST(MessagingError, BundleRefusedSaysWhyInWords) {
  EXPECT_EQ(display(BundleRefused{BundleRefused::Stale{100, 130, 30}}),
            "prekey-бандл просрочен: действителен до 100, сейчас 130 (на 30 блоков позже)");
  EXPECT_EQ(display(BundleRefused{BundleRefused::TooFar{40000, 20160}}),
            "prekey-бандл просит 40000 блоков жизни при потолке 20160 (две эпохи ростера)");
}

// These names are what gets stored, so renaming a state would leave rows saved under the old name
// unreadable. The list is written by hand, and a new state has to be added to it to be covered.
TEST(ChatStatus, StoredNamesReadBackCaseSensitively) {
  const ChatStatus all[] = {
      ChatStatus::LocalDraft, ChatStatus::Sending, ChatStatus::AcceptedByRelay,
      ChatStatus::Degraded,   ChatStatus::Fetched, ChatStatus::Acked,
      ChatStatus::Failed,     ChatStatus::Expired, ChatStatus::WaitingForNetwork};
  for (ChatStatus status : all) EXPECT_EQ(chat_status_from_name(name(status)), status);
  // Ties the name to the number as well: Degraded is the fourth state, counted from 0, so
  // reordering the enum fails here even when the names still read back.
  EXPECT_EQ(chat_status_from_name("Degraded"), ChatStatus(3));
  EXPECT_EQ(name(ChatStatus::AcceptedByRelay), "AcceptedByRelay");
  // Reading neither folds case nor trims, and an unknown or empty name gives nothing instead of
  // falling back to some default state.
  for (std::string_view other : {"degraded", "DEGRADED", "Degraded ", "", "Delivered"}) {
    EXPECT_FALSE(chat_status_from_name(other)) << other;
  }
}

}  // namespace
