/*
 * Builds messaging errors and translates them for two readers: a short failure code with optional
 * numbers for the interface, and a detailed text for debugging. Each kind that carries data has a
 * factory that sets kind and payload together, and the plain constructor refuses those kinds. The
 * translators rely on that pairing, because they pick the payload type by the kind alone.
 */
#include "messenger_app/messaging/messaging_error.h"

#include <array>

#include "base/debug_text.h"
#include "relay_receipts/blob_receipt.h"

namespace messenger_app::messaging {

namespace {

using Kind = MessagingError::Kind;
using RelayKind = messenger_relay_client::RelayClientError::Kind;

// Indexed by the kind's number, so the entries must stay in the order of MessagingError::Kind.
constexpr std::array<std::string_view, 15> kKindNames = {
    "GroupProtocol",
    "Relay",
    "Crypto",
    "Store",
    "SessionStale",
    "ContactNotTrusted",
    "RecipientHasNoEnvelopeKey",
    "LetterQueueFull",
    "TextTooLong",
    "BundleRefused",
    "HandshakeMismatch",
    "AttachmentTooLarge",
    "AttachmentNotAcknowledged",
    "AttachmentSwarmUnauthenticated",
    "GhostFirstContactHasNoOnionRoute",
};

// Indexed by the refusal's number, as the next table is by the fetch's number; reordering either
// enum without its table would print wrong names.
constexpr std::array<std::string_view, 5> kRefusalNames = {"WrongRelay", "WrongBlob", "WrongSize",
                                                           "NoRetention", "BadSignature"};
constexpr std::array<std::string_view, 3> kFetchNames = {"PrekeyBundle", "Invite",
                                                         "DevicePrekeyBundle"};

MessagingError with_payload(Kind kind, MessagingError::Payload payload) {
  // Store is only a placeholder that the constructor accepts without a payload; kind and payload
  // are both replaced before the error is returned. Passing the real kind here would end in the
  // constructor's fatal call.
  MessagingError error(Kind::Store);
  error.kind = kind;
  error.payload = std::move(payload);
  return error;
}

// Folds the relay's kinds into the fewer codes of the interface. Kinds such as a conflict or an
// unreadable answer become Internal, while a server fault counts as an unreachable relay.
UiFailureCode relay_code(messenger_relay_client::RelayClientError error) {
  switch (error.kind()) {
    case RelayKind::RelayUnavailable:
    case RelayKind::Server:
      return UiFailureCode::RelayUnreachable;
    case RelayKind::QuotaExceeded:
      return UiFailureCode::RelayOutOfCapacity;
    case RelayKind::PayloadTooLarge:
      return UiFailureCode::AttachmentTooLarge;
    case RelayKind::RateLimited:
      return UiFailureCode::RelayThrottled;
    case RelayKind::ProxyRequired:
      return UiFailureCode::RouteUnavailable;
    case RelayKind::Unauthorized:
    case RelayKind::Malformed:
    case RelayKind::Expired:
    case RelayKind::NotFound:
    case RelayKind::Conflict:
    case RelayKind::ProtocolMismatch:
      return UiFailureCode::Internal;
  }
  return UiFailureCode::Internal;
}

std::string size_fields(const MessagingError::SizeOverLimit& s) {
  return " { size: " + std::to_string(s.size) + ", limit: " + std::to_string(s.limit) + " }";
}

}  // namespace

BlobReceiptRefusal blob_receipt_refusal(relay_receipts::BlobReceiptRejection rejection) {
  // Converts by number, not by name, so the two enums must list their reasons in the same order.
  return BlobReceiptRefusal(uint8_t(rejection));
}

// Accepts only kinds without a payload. A kind that needs one stops the program here, at the place
// of the mistake, instead of failing later when std::get finds another type in the payload.
MessagingError::MessagingError(Kind kind) : kind(kind) {
  switch (kind) {
    case Kind::GroupProtocol:
    case Kind::Relay:
    case Kind::TextTooLong:
    case Kind::BundleRefused:
    case Kind::HandshakeMismatch:
    case Kind::AttachmentTooLarge:
    case Kind::AttachmentNotAcknowledged:
    case Kind::GhostFirstContactHasNoOnionRoute:
      base::fatal("MessagingError: this kind carries a payload");
    default:
      break;
  }
}

MessagingError::MessagingError(const MessagingError&) = default;
MessagingError::MessagingError(MessagingError&&) noexcept = default;
MessagingError& MessagingError::operator=(const MessagingError&) = default;
MessagingError& MessagingError::operator=(MessagingError&&) noexcept = default;
MessagingError::~MessagingError() = default;

// The payload is a string_view and does not own its text, so the text must outlive the error and
// all its copies; a string literal does.
MessagingError MessagingError::group_protocol(std::string_view what) {
  return with_payload(Kind::GroupProtocol, what);
}
MessagingError MessagingError::relay(messenger_relay_client::RelayClientError error) {
  return with_payload(Kind::Relay, error);
}
// Stopping is expressed as an unavailable relay, so it cannot be told from a relay that does not
// answer: ui_failure() gives RelayUnreachable for both.
MessagingError MessagingError::stopped() {
  return relay(messenger_relay_client::RelayClientError(
      messenger_relay_client::RelayClientError::Kind::RelayUnavailable));
}
MessagingError MessagingError::text_too_long(uint64_t size, uint64_t limit) {
  return with_payload(Kind::TextTooLong, SizeOverLimit{size, limit});
}
MessagingError MessagingError::bundle_refused(messenger_relay_client::BundleRefused refused) {
  return with_payload(Kind::BundleRefused, std::move(refused));
}
MessagingError MessagingError::handshake_mismatch(HandshakeMismatchReason reason) {
  return with_payload(Kind::HandshakeMismatch, std::move(reason));
}
MessagingError MessagingError::attachment_too_large(uint64_t size, uint64_t limit) {
  return with_payload(Kind::AttachmentTooLarge, SizeOverLimit{size, limit});
}
MessagingError MessagingError::attachment_not_acknowledged(std::string blob_id,
                                                           BlobReceiptRefusal reason) {
  return with_payload(Kind::AttachmentNotAcknowledged,
                      UnacknowledgedBlob{std::move(blob_id), reason});
}
MessagingError MessagingError::ghost_first_contact_has_no_onion_route(FirstContactFetch what) {
  return with_payload(Kind::GhostFirstContactHasNoOnionRoute, what);
}

// Several kinds share one code, so the kind cannot be recovered from the result. Only the two size
// kinds fill the numbers; the others leave them empty.
UiFailure MessagingError::ui_failure() const {
  switch (kind) {
    case Kind::Relay:
      return {relay_code(std::get<messenger_relay_client::RelayClientError>(payload)), {}, {}};
    case Kind::ContactNotTrusted:
    // A refused key bundle and a handshake mismatch are shown as an untrusted contact, and their
    // payloads are left out.
    case Kind::BundleRefused:
    case Kind::HandshakeMismatch:
      return {UiFailureCode::ContactNotTrusted, {}, {}};
    case Kind::RecipientHasNoEnvelopeKey:
      return {UiFailureCode::RecipientHasNoEnvelopeKey, {}, {}};
    case Kind::LetterQueueFull:
      return {UiFailureCode::LetterQueueFull, {}, {}};
    case Kind::TextTooLong:
    case Kind::AttachmentTooLarge: {
      // Both kinds hold a SizeOverLimit, so one read serves them. A text of 5000 against a limit
      // of 4000 gives TextTooLong with 5000 and 4000.
      const auto& s = std::get<SizeOverLimit>(payload);
      return {kind == Kind::TextTooLong ? UiFailureCode::TextTooLong
                                        : UiFailureCode::AttachmentTooLarge,
              s.size, s.limit};
    }
    case Kind::AttachmentSwarmUnauthenticated:
    case Kind::GhostFirstContactHasNoOnionRoute:
      return {UiFailureCode::RouteUnavailable, {}, {}};
    case Kind::GroupProtocol:
    case Kind::Crypto:
    case Kind::Store:
    case Kind::SessionStale:
    // The blob id and the reason do not reach the interface; debug() prints them.
    case Kind::AttachmentNotAcknowledged:
      return {UiFailureCode::Internal, {}, {}};
  }
  return {UiFailureCode::Internal, {}, {}};
}

// Starts with the kind's name and adds the payload in a form that depends on the kind. A size
// error reads "TextTooLong { size: 5000, limit: 4000 }", while a kind without a payload is its
// bare name.
std::string debug(const MessagingError& error) {
  std::string out(kKindNames.at(size_t(error.kind)));
  switch (error.kind) {
    case Kind::GroupProtocol:
      // Quoted so that the end of the carried text stays visible within the line; the blob id
      // below is treated likewise.
      return out + "(" + base::debug_quoted(std::get<std::string_view>(error.payload)) + ")";
    case Kind::Relay:
      return out + "(" +
             messenger_relay_client::display(
                 std::get<messenger_relay_client::RelayClientError>(error.payload)) +
             ")";
    case Kind::TextTooLong:
    case Kind::AttachmentTooLarge:
      return out + size_fields(std::get<MessagingError::SizeOverLimit>(error.payload));
    case Kind::BundleRefused:
      return out + "(" +
             messenger_relay_client::debug(
                 std::get<messenger_relay_client::BundleRefused>(error.payload)) +
             ")";
    case Kind::HandshakeMismatch:
      return out + "(" +
             messenger_registration::handshake_v2::debug(
                 std::get<HandshakeMismatchReason>(error.payload)) +
             ")";
    case Kind::AttachmentNotAcknowledged: {
      const auto& blob = std::get<MessagingError::UnacknowledgedBlob>(error.payload);
      return out + " { blob_id: " + base::debug_quoted(blob.blob_id) +
             ", reason: " + std::string(kRefusalNames.at(size_t(blob.reason))) + " }";
    }
    case Kind::GhostFirstContactHasNoOnionRoute:
      return out + " { what: " +
             std::string(kFetchNames.at(size_t(std::get<FirstContactFetch>(error.payload)))) + " }";
    default:
      return out;
  }
}

}  // namespace messenger_app::messaging
