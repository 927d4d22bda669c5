/*
 * Maps an error code to a short fixed text. The results are views of string literals, so they stay
 * valid for the whole run and need no owner.
 */
#include "mls/errors.h"

namespace mls {

std::string_view display(Error error) {
  // There is no default label, so a compiler that warns about unhandled enumerators can point to a
  // new code that has no text yet.
  switch (error) {
    case Error::Truncated:
      return "MLS input ends inside a field";
    // For example 37 sent in two bytes, where one would do.
    case Error::NonMinimalLength:
      return "MLS length not in its shortest form";
    // The reader reports this from the first two bits alone, before it looks at the value.
    case Error::LengthTooLarge:
      return "MLS length of 2^30 or more";
    case Error::TrailingBytes:
      return "MLS structure followed by trailing bytes";
    case Error::InvalidValue:
      return "MLS field holds a value out of range";
    case Error::InvalidKey:
      return "MLS key of the wrong size or form";
    case Error::InvalidSignature:
      return "MLS signature does not verify";
    case Error::DecryptionFailed:
      return "MLS ciphertext does not decrypt";
    case Error::InvalidTree:
      return "MLS ratchet tree is malformed";
    case Error::TreeHashMismatch:
      return "MLS tree hash does not match";
    case Error::ParentHashMismatch:
      return "MLS parent hash does not verify";
    case Error::InvalidLeafIndex:
      return "MLS leaf index outside the tree or blank";
    case Error::InvalidPath:
      return "MLS update path does not fit the tree";
    case Error::GenerationConsumed:
      return "MLS message generation already used or dropped";
    case Error::GenerationTooFar:
      return "MLS message generation beyond the forward limit";
    // One code serves two checks; unprotect_public uses it for the membership tag.
    case Error::ConfirmationMismatch:
      return "MLS confirmation or membership tag does not verify";
    case Error::InvalidKeyPackage:
      return "MLS key package is invalid";
    case Error::LifetimeExpired:
      return "MLS key package is outside its lifetime";
    case Error::WrongGroup:
      return "MLS message for another group";
    // Group::process returns this for a handshake message from any epoch but the current one, and
    // for application data whose epoch is no longer kept.
    case Error::WrongEpoch:
      return "MLS message for an epoch that cannot be read";
    // Also returned when a sender from a past epoch has since left its leaf or changed its
    // signature key.
    case Error::UnknownSender:
      return "MLS message from a sender that is not a member";
    case Error::PublicHandshakeRefused:
      return "MLS message in the clear refused: messages must be encrypted";
    case Error::UnsupportedProposal:
      return "MLS proposal kind or pre-shared key not supported";
    case Error::InvalidCommit:
      return "MLS commit is invalid";
    case Error::Inactive:
      return "MLS group no longer has this member";
    case Error::PendingCommit:
      return "MLS commit pending: merge or clear it first";
    case Error::PendingProposals:
      return "MLS proposals pending: commit them first";
    case Error::NoPendingCommit:
      return "MLS group has no pending commit";
    case Error::NoMatchingKeyPackage:
      return "MLS Welcome is for none of this client's key packages";
    // Group::load gives this too for a stored group with a different cipher suite.
    case Error::GroupNotFound:
      return "MLS group not found";
    case Error::GroupExists:
      return "MLS group already exists";
    case Error::MissingRatchetTree:
      return "MLS Welcome carries no ratchet tree";
    case Error::MissingSigner:
      return "MLS signature key pair not in storage";
  }
  // Reached only by a value that none of the cases names.
  return "MLS error";
}

}  // namespace mls
