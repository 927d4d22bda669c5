/*
 * Turns a typed error into the string shown on the page. page_refusal tries three sources in
 * order: fixed words joined with the error's detail, then the detail alone, then a fixed text
 * chosen by the error's kind. The helpers above it map one error family each, and what has no text
 * of its own ends as "store" or "refused". Nothing here keeps state, so the order of these three
 * steps is the whole logic.
 */
#include "app_lib/page_refusal.h"

#include <optional>
#include <type_traits>
#include <variant>

#include "app_lib/app_state.h"
#include "app_lib/pairing.h"
#include "messenger_app/face/contacts.h"
#include "messenger_app/face/devices.h"
#include "messenger_app/face/registration.h"

namespace app_lib {
namespace {

namespace face = messenger_app::face;

std::string_view text_refusal(face::TextsError kind) {
  // The switch lists every kind and has no default, so a compiler that warns about unhandled
  // enumerators points here when a new one is added. The other helpers follow the same pattern.
  switch (kind) {
    case face::TextsError::NoRecipientMailbox:
      return kNoRecipientMailbox;
    case face::TextsError::NoRelay:
      return kNoRelayConfigured;
    case face::TextsError::StalePersonalInvite:
      return kStalePersonalRelayInvite;
    case face::TextsError::ContactRead:
      return kSendContactRead;
    case face::TextsError::ContactWrite:
      return kSendContactWrite;
    case face::TextsError::MediaNeedsApproval:
      return kMediaNeedsApproval;
    case face::TextsError::VoiceOverRelayLimit:
      return kVoiceOverRelayLimit;
    case face::TextsError::VoiceOverMessageLimit:
      return kVoiceOverMessageLimit;
    case face::TextsError::NothingToResend:
      return kNothingToResend;
    case face::TextsError::ResendFileGone:
      return kResendFileGone;
    case face::TextsError::Locked:
      return "locked";
    case face::TextsError::Store:
      return "store";
    // These kinds have no fixed text and fall to "refused". VoiceNotWritten does not get this far
    // from page_refusal, because prefixed_refusal answers it first.
    case face::TextsError::Refused:
    case face::TextsError::TooLong:
    case face::TextsError::VoiceNotWritten:
      break;
  }
  return "refused";
}

// A typed invite code's refusals; the relays' failures come with their words.
std::string_view contact_refusal(face::ContactsError kind) {
  switch (kind) {
    case face::ContactsError::InviteMalformedCode:
      return face::kInviteMalformedCode;
    case face::ContactsError::InviteGone:
      return face::kInviteGone;
    case face::ContactsError::InviteCannotOpen:
      return face::kInviteCannotOpen;
    case face::ContactsError::Store:
      return "store";
    // A failure that carries a detail is answered before this function is called, so "refused" is
    // seen for these kinds only when the detail is empty.
    case face::ContactsError::Refused:
    case face::ContactsError::NotVerifiable:
    case face::ContactsError::CardUnpublished:
    case face::ContactsError::CardUnresolved:
    case face::ContactsError::InviteUnpublished:
    case face::ContactsError::InviteUnresolved:
      break;
  }
  return "refused";
}

// The refusals of a chain read or lookup that asked no gateway or found no registration.
std::string_view registration_refusal(face::RegistrationError kind) {
  switch (kind) {
    case face::RegistrationError::NoGateway:
      return face::kNoGatewayConfigured;
    case face::RegistrationError::NoRegistrationForWallet:
      return face::kNoRegistrationForWallet;
    case face::RegistrationError::NoActiveRegistrationForWallet:
      return face::kNoActiveRegistrationForWallet;
    case face::RegistrationError::Store:
      return "store";
    // With no detail these all read "refused". A kind that should tell the person more needs
    // either a detail where it is raised or a case above.
    case face::RegistrationError::Refused:
    case face::RegistrationError::ChainUnanswered:
    case face::RegistrationError::NamePriceRefused:
    case face::RegistrationError::CardUnfound:
    case face::RegistrationError::NameUnresolved:
    case face::RegistrationError::RevealRefused:
    case face::RegistrationError::NoOwnerAddress:
      break;
  }
  return "refused";
}

// Only a pending recovery has a text of its own; missing identity keys and a closed profile look
// the same to the page unless a detail came with them.
std::string_view rotation_refusal(face::RotationError kind) {
  switch (kind) {
    case face::RotationError::RecoveryPending:
      return face::kRotationPendingRefusal;
    case face::RotationError::Store:
      return "store";
    case face::RotationError::Refused:
    case face::RotationError::NoIdentityKeys:
    case face::RotationError::ProfileClosed:
      break;
  }
  return "refused";
}

std::string_view group_refusal(face::GroupsError kind) {
  switch (kind) {
    case face::GroupsError::NoOwnMailbox:
      return kPublishMailboxFirst;
    case face::GroupsError::RemovedFromGroup:
      return kRemovedFromGroup;
    // The missing relay and the stale invite use the same constants as text_refusal, so a person
    // reads the same words in a group as in a direct conversation.
    case face::GroupsError::NoRelay:
      return kNoRelayConfigured;
    case face::GroupsError::Locked:
      return "locked";
    case face::GroupsError::StalePersonalInvite:
      return kStalePersonalRelayInvite;
    case face::GroupsError::Store:
      return "store";
    case face::GroupsError::Refused:
      break;
  }
  return "refused";
}

std::string_view device_refusal(face::DevicesError kind) {
  switch (kind) {
    case face::DevicesError::NoEnrollmentBundle:
      return kPairingExportFailed;
    case face::DevicesError::BadPairingCode:
      return kPairingBadCode;
    case face::DevicesError::BadPairingAnswer:
      return kPairingBadAnswer;
    case face::DevicesError::Unlinked:
      return face::kDeviceUnlinkedText;
    case face::DevicesError::NoRelay:
      return kNoRelayConfigured;
    case face::DevicesError::Store:
      return "store";
    // BackupKeyRefused is listed to keep the switch complete; page_refusal has already answered it
    // through prefixed_refusal, with its detail attached.
    case face::DevicesError::Refused:
    case face::DevicesError::BackupKeyRefused:
      break;
  }
  return "refused";
}

// Problems with a fixed text are named here; the long list at the end depends on the detail to say
// what went wrong.
std::string_view wallet_refusal(face::WalletError kind) {
  switch (kind) {
    case face::WalletError::NoPaymentLink:
      return kNoPaymentLink;
    case face::WalletError::NoGateway:
      return face::kNoGatewayConfigured;
    case face::WalletError::NoReceiveAddress:
      return kNoReceiveAddress;
    case face::WalletError::Locked:
      return "locked";
    case face::WalletError::NoTicket:
      return kNoTavidTicket;
    case face::WalletError::GarbledTicket:
      return kGarbledTavidTicket;
    case face::WalletError::GarbledNonce:
      return kGarbledTavidNonce;
    case face::WalletError::Store:
      return "store";
    case face::WalletError::Refused:
    case face::WalletError::PaymentLinkUnreadable:
    case face::WalletError::NoPaymentSeed:
    case face::WalletError::UnknownNetwork:
    case face::WalletError::KeyDerivation:
    case face::WalletError::PaymentRead:
    case face::WalletError::GatewayRead:
    case face::WalletError::Unbuildable:
    case face::WalletError::BroadcastRefused:
    case face::WalletError::Unanswered:
    case face::WalletError::TicketNotKept:
    case face::WalletError::CommitUnmined:
    case face::WalletError::RevealMismatch:
    case face::WalletError::BadRecipient:
      break;
  }
  return "refused";
}

// The words of a refusal whose detail, the store's words, the page shows after its own.
std::optional<std::string> prefixed_refusal(const face::Error& error) {
  // These kinds must be caught before the plain detail is used, or the page would show the store's
  // words without saying what failed. With an empty detail the fixed part is still returned alone.
  if (const auto* texts = std::get_if<face::TextsError>(&error.kind);
      texts && *texts == face::TextsError::VoiceNotWritten)
    return std::string(kVoiceNotWritten) + error.detail;
  if (const auto* devices = std::get_if<face::DevicesError>(&error.kind);
      devices && *devices == face::DevicesError::BackupKeyRefused)
    return std::string(kPairingBackupKeyRefused) + error.detail;
  // Any other error family leaves here with no value, which sends page_refusal on to its next
  // step.
  const auto* kind = std::get_if<face::ProfilesError>(&error.kind);
  if (!kind) return std::nullopt;
  switch (*kind) {
    case face::ProfilesError::RelayKeyUnreadable:
      return "не удалось прочитать ключ хранилища реле: " + error.detail;
    case face::ProfilesError::RelayKeyUnwritable:
      return "не удалось сохранить ключ хранилища реле: " + error.detail;
    // Listed so that a new kind draws a warning; an empty result means there are no joined words,
    // not that there is no error.
    case face::ProfilesError::Store:
    case face::ProfilesError::Refused:
    case face::ProfilesError::SameRootAsMain:
    case face::ProfilesError::PasswordRequired:
    case face::ProfilesError::WrongPassword:
    case face::ProfilesError::Keyring:
    case face::ProfilesError::FileFailed:
    case face::ProfilesError::ProfileDamaged:
    case face::ProfilesError::IdentityMismatch:
    case face::ProfilesError::BackupRefused:
      break;
  }
  return std::nullopt;
}

}  // namespace

std::string page_refusal(const face::Error& error) {
  // Must come first: these errors may carry a detail too, and the next line would return it bare.
  if (auto words = prefixed_refusal(error)) return *words;
  // A detail outranks the fixed text. TextsError::NoRelay with the detail "timed out" shows "timed
  // out", and without one it shows kNoRelayConfigured.
  if (!error.detail.empty()) return error.detail;
  return std::visit(
      [](auto kind) -> std::string {
        using Kind = decltype(kind);
        // if constexpr drops the branch for every other type, which a plain if could not do: the
        // call would have to compile for each error family.
        if constexpr (std::is_same_v<Kind, face::TextsError>)
          return std::string(text_refusal(kind));
        if constexpr (std::is_same_v<Kind, face::ContactsError>)
          return std::string(contact_refusal(kind));
        if constexpr (std::is_same_v<Kind, face::RegistrationError>)
          return std::string(registration_refusal(kind));
        if constexpr (std::is_same_v<Kind, face::RotationError>)
          return std::string(rotation_refusal(kind));
        if constexpr (std::is_same_v<Kind, face::GroupsError>)
          return std::string(group_refusal(kind));
        if constexpr (std::is_same_v<Kind, face::DevicesError>)
          return std::string(device_refusal(kind));
        if constexpr (std::is_same_v<Kind, face::WalletError>)
          return std::string(wallet_refusal(kind));
        // Reached by families without a helper, such as NetworkError and ProfilesError, so a relay
        // refusal with no detail reads "refused". The line is not in an else, so it is compiled
        // for every alternative of the variant, and each error enum must therefore have a Store
        // member.
        return kind == Kind::Store ? "store" : "refused";
      },
      error.kind);
}

}  // namespace app_lib
