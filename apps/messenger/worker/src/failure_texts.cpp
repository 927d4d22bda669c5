/*
 * Turns errors of relays, staking, publication and key acceptance into the texts and codes that
 * the interface shows. Most of the functions only map an error to words. Two do more:
 * key_acceptance_reply reads the contact's trust from the store before it calls an acceptance
 * failed, and report_bundle_publish sends the result as an event.
 */
#include "messenger_app/worker/failure_texts.h"

#include <array>

#include "messenger_app/messaging/failure_words.h"
#include "messenger_app/publication/publish_failure.h"
#include "messenger_store/contacts.h"

namespace messenger_app::runtime {

using messenger_relay_client::RelayClientError;
using relay_wizard::RelayWizardErrorKind;

// Only a server error carries its number: status 503 gives "relay server error (503)".
std::string relay_error_detail(RelayClientError error) {
  switch (error.kind()) {
    case RelayClientError::Kind::RelayUnavailable:
      return "TCP unreachable / not responding";
    case RelayClientError::Kind::Unauthorized:
      return "reachable but unauthorized";
    case RelayClientError::Kind::QuotaExceeded:
      return "quota exceeded (507: no room, waiting may help)";
    case RelayClientError::Kind::PayloadTooLarge:
      return "payload too large (413: item longer than the published per-item limit)";
    case RelayClientError::Kind::Malformed:
      return "unexpected response (not a Tavrin relay?)";
    case RelayClientError::Kind::RateLimited:
      return "rate limited";
    case RelayClientError::Kind::Expired:
      return "expired";
    case RelayClientError::Kind::NotFound:
      return "endpoint not found (old relay?)";
    case RelayClientError::Kind::Conflict:
      return "conflict";
    case RelayClientError::Kind::ProtocolMismatch:
      return "protocol mismatch (old/incompatible relay)";
    case RelayClientError::Kind::Server:
      return "relay server error (" + std::to_string(error.status()) + ")";
    case RelayClientError::Kind::ProxyRequired:
      return "proxy required but not configured";
  }
  // Reached only by a kind outside the listed cases; it reads the same as an unavailable relay.
  return "TCP unreachable / not responding";
}

std::string_view relay_stake_failure_code(RelayWizardErrorKind kind) {
  // Indexed by the numeric value of the kind, so the order here must follow the enum: value 0
  // gives "no-binding" and 12 "epoch-length-unknown". A value of 13 or more makes at() throw, so a
  // new kind needs its code added here.
  static constexpr std::array<std::string_view, 13> kCodes = {
      "no-binding",       "bad-binding",        "no-gateway",     "min-stake-unknown",
      "insufficient-funds", "already-staked",   "nothing-to-dereg", "bad-network",
      "gateway-error",    "tx-error",           "package-refused", "epoch-boundary-near",
      "epoch-length-unknown"};
  return kCodes.at(size_t(kind));
}

std::string request_channel_failure_detail(const messaging::MessagingError& error) {
  return "канал запросов не опубликован: " + messaging::publish_failure_words(error, false);
}

// An empty result means the key counts as accepted; a text is the reason to show.
std::optional<std::string> key_acceptance_reply(messenger_store::EncryptedDb& db,
                                                std::string_view contact_id,
                                                const messaging::Result<void>& outcome) {
  if (outcome.has_value()) return std::nullopt;
  // The acceptance may have failed after the new key was pinned, or the key may have been
  // accepted meanwhile: what the store shows is what the user gets told.
  auto trust = messenger_store::get_crypto_contact_trust(db, contact_id);
  // Needs a successful read, a stored value and one of the two accepted states. A failed read or a
  // contact without a trust value falls through to the failure text.
  if (trust.has_value() && *trust &&
      (**trust == messenger_store::kTrustVerified || **trust == messenger_store::kTrustUnverified))
    return std::nullopt;
  constexpr std::string_view kNotAccepted = "новый ключ контакта не принят";
  // This failure gets advice the user can act on; the others show the error's debug form.
  if (outcome.error().kind == messaging::MessagingError::Kind::ContactNotTrusted) {
    return std::string(kNotAccepted) +
           ": нового ключа на руках нет — добавьте контакт заново по свежей карточке";
  }
  return std::string(kNotAccepted) + ": " + messaging::debug(outcome.error());
}

// Returns true when the publication failed, the reverse of the flag inside the event.
bool report_bundle_publish(messenger_store::EncryptedDb& db, std::string_view tag,
                           const messaging::Result<void>& outcome,
                           const StoredPublishExplanation& stored_explanation,
                           const Sender<UiEvent>& events) {
  if (outcome.has_value()) {
    events.send(
        UiEvent{events::PublishResult{std::string(tag), std::string(kBundlePublished), true}});
    return false;
  }
  // Asked only after a failure. An explanation found in the store takes the place of the general
  // words for the error.
  std::optional<std::string> explained = stored_explanation(db);
  std::string detail =
      explained ? std::move(*explained) : messaging::failure_words(outcome.error());
  events.send(UiEvent{events::PublishResult{std::string(tag), std::move(detail), false}});
  return true;
}

}  // namespace messenger_app::runtime
