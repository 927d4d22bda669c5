// The one error of the messaging core's operations: fifteen kinds, some with a small payload,
// its debug rendering (the detail text of a failure event) and the failure code that the
// interface shows for it. Plain value; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"
#include "messenger_registration/handshake_v2.h"
#include "messenger_relay_client/bundle_refused.h"
#include "messenger_relay_client/relay_client_error.h"
#include "messenger_store/store_error.h"

namespace relay_receipts {
enum class BlobReceiptRejection : uint8_t;  // relay_receipts/blob_receipt.h
}

namespace messenger_app::messaging {

using HandshakeMismatchReason = messenger_registration::handshake_v2::HandshakeMismatchReason;

// Why a blob relay's storage receipt for an uploaded attachment blob was refused: the
// refusals 0 to 4 of the blob receipt check, by number.
enum class BlobReceiptRefusal : uint8_t {
  WrongRelay,
  WrongBlob,
  WrongSize,
  NoRetention,
  BadSignature
};
BlobReceiptRefusal blob_receipt_refusal(relay_receipts::BlobReceiptRejection rejection);

// The first-contact object that ghost mode had to fetch without an onion route.
enum class FirstContactFetch : uint8_t { PrekeyBundle, Invite, DevicePrekeyBundle };

// The failure codes of the interface, in their order; the worker's events give each its name
// (runtime::failure_code_text).
enum class UiFailureCode : uint8_t {
  AttachmentTooLarge,
  RelayOutOfCapacity,
  RelayThrottled,
  RelayUnreachable,
  ContactNotTrusted,
  RouteUnavailable,
  RecipientHasNoEnvelopeKey,
  LetterQueueFull,
  TextTooLong,
  Internal,
  DeviceUnlinked,  // the account dropped this device: nothing goes out as the account from it
};
struct UiFailure {
  UiFailureCode code;
  std::optional<uint64_t> size;  // TextTooLong and AttachmentTooLarge only
  std::optional<uint64_t> limit;
  bool operator==(const UiFailure&) const = default;
};

struct MessagingError {
  // The tag values are the order.
  enum class Kind : uint8_t {
    GroupProtocol,                     // a group operation broke a rule; a fixed text says which
    Relay,                             // a relay request failed
    Crypto,                            // a cryptographic step failed or had unusable input
    Store,                             // the profile store failed; its own error is dropped
    SessionStale,                      // the stored session may not be used to send
    ContactNotTrusted,                 // the contact's trust does not allow the operation
    RecipientHasNoEnvelopeKey,         // no envelope key of the recipient is known yet
    LetterQueueFull,                   // the contact's waiting letters are full
    TextTooLong,                       // size and limit
    BundleRefused,                     // a fetched prekey bundle refused for its lifetime
    HandshakeMismatch,                 // a peer's versioned handshake does not match ours
    AttachmentTooLarge,                // size and limit
    AttachmentNotAcknowledged,         // a blob relay's storage receipt was refused
    AttachmentSwarmUnauthenticated,    // the attachment's relays cannot be authenticated
    GhostFirstContactHasNoOnionRoute,  // ghost mode had no onion route for a first contact
  };

  struct SizeOverLimit {
    uint64_t size;
    uint64_t limit;
    bool operator==(const SizeOverLimit&) const = default;
  };
  struct UnacknowledgedBlob {
    std::string blob_id;
    BlobReceiptRefusal reason;
    bool operator==(const UnacknowledgedBlob&) const = default;
  };
  // One alternative per payload type; monostate for the kinds without one.
  using Payload =
      std::variant<std::monostate, std::string_view, messenger_relay_client::RelayClientError,
                   SizeOverLimit, messenger_relay_client::BundleRefused, HandshakeMismatchReason,
                   UnacknowledgedBlob, FirstContactFetch>;

  // A kind without payload; a kind that needs one stops the program.
  MessagingError(Kind kind);
  // Every store failure is Store; the store's own error is dropped.
  MessagingError(const messenger_store::StoreError&) : MessagingError(Kind::Store) {}
  // Out of line: copying, moving or destroying the payload visits every alternative, code that
  // each of the many users of this error would otherwise compile for itself.
  MessagingError(const MessagingError&);
  MessagingError(MessagingError&&) noexcept;
  MessagingError& operator=(const MessagingError&);
  MessagingError& operator=(MessagingError&&) noexcept;
  ~MessagingError();

  // `what` is a constant of the program, never a text built at run time.
  static MessagingError group_protocol(std::string_view what);
  static MessagingError relay(messenger_relay_client::RelayClientError error);
  // What a call ends with once its stop is raised: the error a stopped relay request gives.
  static MessagingError stopped();
  static MessagingError text_too_long(uint64_t size, uint64_t limit);
  static MessagingError bundle_refused(messenger_relay_client::BundleRefused refused);
  static MessagingError handshake_mismatch(HandshakeMismatchReason reason);
  static MessagingError attachment_too_large(uint64_t size, uint64_t limit);
  static MessagingError attachment_not_acknowledged(std::string blob_id, BlobReceiptRefusal reason);
  static MessagingError ghost_first_contact_has_no_onion_route(FirstContactFetch what);

  // The interface's failure code; size and limit only for the two size kinds.
  UiFailure ui_failure() const;

  bool operator==(const MessagingError&) const = default;

  Kind kind;
  Payload payload;  // the alternative that `kind` carries
};

// The kind's name, its unnamed payload in parentheses or its named fields in braces:
// Store; Relay(Server(503)); TextTooLong { size: 20000, limit: 16189 }.
std::string debug(const MessagingError& error);

template <class T>
using Result = base::Result<T, MessagingError>;

}  // namespace messenger_app::messaging
