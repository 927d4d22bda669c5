// The errors of the face's operations: one enumeration per family, and Error, one of them with the
// core's own words for it. The desktop turns an Error into what the page shows in one function at
// its edge (app_lib/page_refusal.h). A family adds its kinds here as its operations move onto the
// face; each enumeration keeps to its own lines. Plain values; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace messenger_app::face {

// Every family's first two kinds: the profile's store failed, or the core refused the operation
// for a reason its words give.
// A text's send and its retry are refused, before the worker takes them, for a text one envelope
// cannot seal (TooLong, in the core's words with its size and the limit), a chat without its
// contact's mailbox, a route to no relay, a send whose path is the self-hosted relay while that
// relay's invite needs renewal, a contact's trust that cannot be read or made ready
// (ContactRead, ContactWrite), and a file for a contact whose request is still unanswered
// (MediaNeedsApproval); what the worker refuses is Refused with its code. A file's resend is
// refused for a row that is no outgoing file row left unsent (NothingToResend) and for a file of
// which no copy is left or the copy does not open (ResendFileGone). A send of the open identity
// while none is open is Locked. Every send, retry and resend, a call's signal too, is refused
// first on a device the account dropped, with DevicesError's Unlinked.
enum class TextsError : uint8_t {
  Store,
  Refused,
  TooLong,
  NoRecipientMailbox,
  NoRelay,
  StalePersonalInvite,
  ContactRead,
  ContactWrite,
  MediaNeedsApproval,
  VoiceOverRelayLimit,
  VoiceOverMessageLimit,
  VoiceNotWritten,
  NothingToResend,
  ResendFileGone,
  Locked,
};

// A contact may not be marked verified (it is no accepted contact, or it has no safety number
// yet); a short card was taken by no relay, or none gave one that matches its link and opens; an
// invite code was stored on no relay, or a typed one is not a code, is gone, does not open, or
// could not be fetched (the unpublished and unresolved kinds in the core's words).
enum class ContactsError : uint8_t {
  Store,
  Refused,
  NotVerifiable,
  CardUnpublished,
  CardUnresolved,
  InviteUnpublished,
  InviteMalformedCode,
  InviteGone,
  InviteCannotOpen,
  InviteUnresolved,
};

// A group's text, file or sync is refused before the worker takes it for a profile that has
// published no mailbox of its own and a route to no relay; a text or a file also for a group
// whose member rows no longer hold the profile and, as a one-to-one text is, through a
// self-hosted relay whose invite needs renewal. A text of the open identity while none is open is
// Locked. A text or a file on a device the account dropped is refused first with DevicesError's
// Unlinked.
enum class GroupsError : uint8_t {
  Store,
  Refused,
  NoOwnMailbox,
  RemovedFromGroup,
  NoRelay,
  StalePersonalInvite,
  Locked,
};

// A donor's profile whose enrollment bundle cannot be exported, a pairing code that is no usable
// offer, a donor's answer the new device refuses (in the core's words), a backup key in it that
// no record can hold (in the core's words), an edit of the account's device list on a device
// the account dropped, and a device job with a route to no relay.
enum class DevicesError : uint8_t {
  Store,
  Refused,
  NoEnrollmentBundle,
  BadPairingCode,
  BadPairingAnswer,
  BackupKeyRefused,
  Unlinked,
  NoRelay,
};

// A pasted text holds no payment link, or its link does not read (the link's refusal in the
// core's words); the payment account has no seed (the wallet-less room, no identity seed to
// derive it from, or the store failed reading or keeping it); a profile's network label is none
// the wallet knows, or the payment account's address cannot be derived on it; no payment
// gateway is set; the profile has no receive address yet; the account's coins, its balance, its
// history or its relay income cannot be read from the gateways; the profile a payment started
// on was locked or switched meanwhile; a payment cannot be built from the coins, the gateway
// refused its broadcast, or gave no answer that says whether it went out. A TavID claim's commit
// ticket is not kept for the commitment, does not read, or holds a nonce that does not; the
// ticket (or its reveal) could not be written before the payment left; the commit is not mined
// yet; the reveal built proves another commitment than the ticket's. A payment's recipient is no
// P2WPKH address of the profile's network (nothing was asked of a gateway). Each but NoPaymentLink,
// NoGateway, NoReceiveAddress, Locked, NoTicket, GarbledTicket and GarbledNonce in the core's
// words.
enum class WalletError : uint8_t {
  Store,
  Refused,
  NoPaymentLink,
  NoPaymentSeed,
  PaymentLinkUnreadable,
  UnknownNetwork,
  KeyDerivation,
  NoGateway,
  NoReceiveAddress,
  PaymentRead,
  GatewayRead,
  Locked,
  Unbuildable,
  BroadcastRefused,
  Unanswered,
  NoTicket,
  GarbledTicket,
  GarbledNonce,
  TicketNotKept,
  CommitUnmined,
  RevealMismatch,
  BadRecipient,
};

// The relays' part: bytes pinned as the relay lists' root that are no Ed25519 key, and a chain
// swarm or bootstrap anchors kept for another chain or without relays (in the core's words); a
// relay the pin and proxy rules let no client reach (the refusal's debugging form, such as
// "TlsPin(NoPin)"), one whose answer could not be read or that called the request malformed, and
// one that failed the request otherwise (each with the relay error's name, such as
// "Unauthorized"); an onion route one of whose hops' keys seals no layer; an identity whose
// account kind proves no registration layer for anti-spam tokens.
enum class NetworkError : uint8_t {
  Store,
  Refused,
  NotARootKey,
  ForeignSwarm,
  RelayRefused,
  RelayMalformed,
  RelayFailed,
  OnionUnsealable,
  NoProvingLayer,
};

// The personal relay's store key cannot be read, or a new one cannot be stored (the store's
// words as the detail); a Vazovo phrase whose root is a Main identity's. A profile not created,
// unlocked, backed up or restored: a password it needs and was not given, or one that is not its
// own; a key the keyring does not hold, refused or would not keep; a file that could not be read
// or written; metadata, a descriptor or a database that is not a profile's; an identity other
// than the one the directory, the seed or the kind is bound to; a backup refused. Each but the
// relay key's two in the core's words.
enum class ProfilesError : uint8_t {
  Store,
  Refused,
  RelayKeyUnreadable,
  RelayKeyUnwritable,
  SameRootAsMain,
  PasswordRequired,
  WrongPassword,
  Keyring,
  FileFailed,
  ProfileDamaged,
  IdentityMismatch,
  BackupRefused,
};

// A step refused while a recovery of the rotation number is pending; the identity root that
// gives no account key, commitment, proof or tombstone (in the core's words); the profile a walk
// borrows closed or switched meanwhile (in the lender's words, which the walk's failure carries).
enum class RotationError : uint8_t {
  Store,
  Refused,
  RecoveryPending,
  NoIdentityKeys,
  ProfileClosed,
};

// No chain gateway is set; a chain read that none of the gateways answered; a TavID price ladder
// that quotes no price for a name's length; another account's card that was not found or not
// believed, or a payment address that paid for no registration or for none still active; a TavID
// name whose owner's card was not resolved; a reveal script that does not register the name; an
// owner's address that cannot be written on the network named (each but NoGateway and the two of a
// payment address in the core's words).
enum class RegistrationError : uint8_t {
  Store,
  Refused,
  NoGateway,
  ChainUnanswered,
  NamePriceRefused,
  CardUnfound,
  NoRegistrationForWallet,
  NoActiveRegistrationForWallet,
  NameUnresolved,
  RevealRefused,
  NoOwnerAddress,
};

// The LAN record's read or write failed in the profile's store; the proven headers could not be
// merged with the stored memory and saved (the detail says which step failed).
enum class FirstContactError : uint8_t { Store, ProvenHeadersNotKept };

struct Error {
  std::variant<TextsError, ContactsError, GroupsError, DevicesError, WalletError, NetworkError,
               ProfilesError, RotationError, RegistrationError, FirstContactError>
      kind;
  std::string detail;  // the core's own words, shown as they stand; empty: the kind's code
  bool operator==(const Error&) const = default;
};

}  // namespace messenger_app::face
