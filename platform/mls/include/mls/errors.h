// The error kind of the MLS layer (encoding, cryptography, ratchet tree, key schedule, secret tree
// and messages), with fixed English texts that name no secret. Plain values; any thread.
#pragma once

#include <string_view>

namespace mls {

enum class Error {
  Truncated,               // the input ends inside a field
  NonMinimalLength,        // a variable-length integer not in its shortest form
  LengthTooLarge,          // a variable-length integer of 2^30 or more
  TrailingBytes,           // bytes left after a structure that must fill its input
  InvalidValue,            // an enumeration, optional marker or fixed-size field out of range
  InvalidKey,              // a public or private key of the wrong size or form
  InvalidSignature,        // a signature that does not verify
  DecryptionFailed,        // a ciphertext that does not open
  InvalidTree,             // a ratchet tree that breaks a structural rule
  TreeHashMismatch,        // a tree whose hash is not the one expected
  ParentHashMismatch,      // a parent node not covered by a valid parent-hash chain
  InvalidLeafIndex,        // a leaf index outside the tree or of a blank leaf
  InvalidPath,             // an UpdatePath that does not fit the tree
  GenerationConsumed,      // a generation whose key was used or dropped
  GenerationTooFar,        // a generation beyond the forward limit
  ConfirmationMismatch,    // a confirmation tag or membership tag that does not verify
  InvalidKeyPackage,       // a key package whose leaf, keys or capabilities break a rule
  LifetimeExpired,         // a key package outside its lifetime
  WrongGroup,              // a message for another group
  WrongEpoch,              // a message for an epoch this member cannot read
  UnknownSender,           // a sender that is not a member of the epoch
  PublicHandshakeRefused,  // a handshake or application message sent in the clear
  UnsupportedProposal,     // a proposal kind this layer does not act on
  InvalidCommit,           // a commit that breaks a rule (missing path, self-removal, ...)
  Inactive,                // the group no longer has this member
  PendingCommit,           // a commit of this member waits to be merged or cleared
  PendingProposals,        // received proposals wait for a commit
  NoPendingCommit,         // nothing to merge
  NoMatchingKeyPackage,    // a Welcome for none of this client's key packages
  GroupNotFound,           // no stored group with this id
  GroupExists,             // a group with this id is stored already
  MissingRatchetTree,      // a Welcome whose group information carries no tree, and none given
  MissingSigner,           // the signature key pair of the group is not in storage
};

std::string_view display(Error error);

}  // namespace mls
