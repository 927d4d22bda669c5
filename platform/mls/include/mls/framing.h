// Message framing: commits, framed content with its signature and confirmation tag, public
// messages with their membership tag, private messages encrypted under the secret tree with
// encrypted sender data, the MLSMessage wrapper, and the transcript hashes that chain commits.
// Plain values and free functions; a SecretTree passed in belongs to the caller's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "mls/codec.h"
#include "mls/crypto.h"
#include "mls/key_package.h"
#include "mls/proposal.h"
#include "mls/secret_tree.h"
#include "mls/treekem.h"
#include "mls/welcome.h"

namespace mls {

enum class WireFormat : uint16_t {
  PublicMessage = 1,
  PrivateMessage = 2,
  Welcome = 3,
  GroupInfo = 4,
  KeyPackage = 5,
};

enum class ContentType : uint8_t { Application = 1, Proposal = 2, Commit = 3 };

enum class SenderType : uint8_t {
  Member = 1,
  External = 2,
  NewMemberProposal = 3,
  NewMemberCommit = 4
};

struct Sender {
  SenderType type = SenderType::Member;
  uint32_t index = 0;  // the leaf index of a member, the slot of an external sender
  bool operator==(const Sender&) const = default;
};

// A proposal carried in a commit, or a reference to one sent before.
struct ProposalOrRef {
  std::variant<Proposal, base::Bytes> value;
  bool operator==(const ProposalOrRef&) const = default;
};

struct Commit {
  std::vector<ProposalOrRef> proposals;
  std::optional<UpdatePath> path;

  void encode(Writer& w) const;
  static base::Result<Commit, Error> decode(Reader& r);
  bool operator==(const Commit&) const = default;
};

struct FramedContent {
  base::Bytes group_id;
  uint64_t epoch = 0;
  Sender sender;
  base::Bytes authenticated_data;
  ContentType content_type = ContentType::Application;
  std::variant<base::Bytes, Proposal, Commit> body;  // application data, proposal or commit

  void encode(Writer& w) const;
  static base::Result<FramedContent, Error> decode(Reader& r);
  bool operator==(const FramedContent&) const = default;
};

struct AuthenticatedContent {
  WireFormat wire_format = WireFormat::PrivateMessage;
  FramedContent content;
  base::Bytes signature;
  base::Bytes confirmation_tag;  // commits only

  void encode(Writer& w) const;
  static base::Result<AuthenticatedContent, Error> decode(Reader& r);

  // Signs and verifies FramedContentTBS; `group_context` is the encoded context of the epoch.
  void sign(const SignatureKeyPair& key, base::ByteView group_context);
  base::Result<void, Error> verify(base::ByteView signature_key,
                                   base::ByteView group_context) const;

  // ConfirmedTranscriptHashInput: the wire format, the content and the signature.
  base::Bytes confirmed_transcript_input() const;
  // The reference of a proposal sent in this content.
  Hash proposal_ref() const;

  bool operator==(const AuthenticatedContent&) const = default;

 private:
  base::Bytes to_be_signed(base::ByteView group_context) const;
};

struct PublicMessage {
  FramedContent content;
  base::Bytes signature;
  base::Bytes confirmation_tag;
  base::Bytes membership_tag;  // member senders only

  void encode(Writer& w) const;
  static base::Result<PublicMessage, Error> decode(Reader& r);
  bool operator==(const PublicMessage&) const = default;
};

struct PrivateMessage {
  base::Bytes group_id;
  uint64_t epoch = 0;
  ContentType content_type = ContentType::Application;
  base::Bytes authenticated_data;
  base::Bytes encrypted_sender_data;
  base::Bytes ciphertext;

  void encode(Writer& w) const;
  static base::Result<PrivateMessage, Error> decode(Reader& r);
  bool operator==(const PrivateMessage&) const = default;
};

// Signs nothing: `content` must be signed already (and carry its confirmation tag if a commit).
// Application data is never sent in the clear: InvalidValue.
base::Result<PublicMessage, Error> protect_public(const AuthenticatedContent& content,
                                                  base::ByteView membership_key,
                                                  base::ByteView group_context);
// Checks the membership tag of a member's message and refuses application data; the caller
// verifies the signature.
base::Result<AuthenticatedContent, Error> unprotect_public(const PublicMessage& message,
                                                           base::ByteView membership_key,
                                                           base::ByteView group_context);

// Encrypts signed content from a member with the next key of its ratchet and `padding` zero bytes.
base::Result<PrivateMessage, Error> protect_private(const AuthenticatedContent& content,
                                                    SecretTree& secrets,
                                                    base::ByteView sender_data_secret,
                                                    size_t padding = 0);
// Decrypts the sender data and the content; the caller checks the sender and the signature.
base::Result<AuthenticatedContent, Error> unprotect_private(const PrivateMessage& message,
                                                            SecretTree& secrets,
                                                            base::ByteView sender_data_secret);

// The message wrapper: protocol version, wire format and the message.
struct MlsMessage {
  std::variant<PublicMessage, PrivateMessage, Welcome, GroupInfo, KeyPackage> message;

  WireFormat wire_format() const;
  base::Bytes encode() const;
  // Reads one whole MLSMessage; a wire format this layer does not read is InvalidValue.
  static base::Result<MlsMessage, Error> decode(base::ByteView bytes);
};

// confirmed = Hash(interim_before || ConfirmedTranscriptHashInput).
Hash confirmed_transcript_hash(base::ByteView interim_before, const AuthenticatedContent& commit);
// interim = Hash(confirmed || InterimTranscriptHashInput(confirmation_tag)).
Hash interim_transcript_hash(base::ByteView confirmed, base::ByteView confirmation_tag);

}  // namespace mls
