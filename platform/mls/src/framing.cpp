/*
 * Turns proposals, commits and application data into framed MLS messages and back. On the way out,
 * content is filled in and signed, then protect_public adds a membership tag or protect_private
 * encrypts it with a key from the secret tree. On the way in, the unprotect functions undo that
 * but leave the signature unchecked, so the caller must still call verify with the sender's key.
 * The signature covers the wire format and, for members, the group context, so both sides must use
 * the same ones. The transcript hashes at the end link one commit to the next.
 */
#include "mls/framing.h"

#include <algorithm>

namespace mls {
namespace {

constexpr uint8_t kProposalInline = 1;
constexpr uint8_t kProposalReference = 2;

void encode_sender(Writer& w, const Sender& s) {
  w.u8(uint8_t(s.type));
  // The other two sender kinds have no index on the wire, and decode_sender must apply the same
  // condition or the fields after it would be misread.
  if (s.type == SenderType::Member || s.type == SenderType::External) w.u32(s.index);
}

base::Result<Sender, Error> decode_sender(Reader& r) {
  Sender s;
  const uint8_t type = TRY(r.u8());
  // The range is checked before the cast, so code that switches on the type later meets only the
  // four known values.
  if (type < 1 || type > 4) return base::fail(Error::InvalidValue);
  s.type = SenderType(type);
  if (s.type == SenderType::Member || s.type == SenderType::External) s.index = TRY(r.u32());
  return s;
}

base::Result<ContentType, Error> decode_content_type(Reader& r) {
  const uint8_t type = TRY(r.u8());
  if (type < 1 || type > 3) return base::fail(Error::InvalidValue);
  return ContentType(type);
}

// Application data is bare bytes and needs a length in front; proposals and commits bring their
// own encoding. No tag for the kind is written here, since the content type is carried outside the
// body.
void encode_body(Writer& w, const FramedContent& c) {
  std::visit(
      [&](const auto& body) {
        using T = std::decay_t<decltype(body)>;
        if constexpr (std::is_same_v<T, base::Bytes>) {
          w.opaque(body);
        } else {
          body.encode(w);
        }
      },
      c.body);
}

// The body does not say what it is, so the type must come from the content type read earlier. The
// variant alternative chosen here always matches that type, which lets Group::process use std::get
// on it.
base::Result<std::variant<base::Bytes, Proposal, Commit>, Error> decode_body(ContentType type,
                                                                             Reader& r) {
  std::variant<base::Bytes, Proposal, Commit> body;
  switch (type) {
    case ContentType::Application:
      body.emplace<base::Bytes>(TRY(r.opaque_bytes()));
      break;
    case ContentType::Proposal:
      body.emplace<Proposal>(TRY(Proposal::decode(r)));
      break;
    case ContentType::Commit:
      body.emplace<Commit>(TRY(Commit::decode(r)));
      break;
  }
  return body;
}

// FramedContentAuthData.
void encode_auth(Writer& w, ContentType type, const base::Bytes& signature,
                 const base::Bytes& confirmation_tag) {
  w.opaque(signature);
  // Only commits carry a confirmation tag. For other content the field is left out altogether
  // rather than written empty, and decode_auth follows the same rule.
  if (type == ContentType::Commit) w.opaque(confirmation_tag);
}

base::Result<void, Error> decode_auth(Reader& r, ContentType type, base::Bytes& signature,
                                      base::Bytes& confirmation_tag) {
  signature = TRY(r.opaque_bytes());
  if (type == ContentType::Commit) confirmation_tag = TRY(r.opaque_bytes());
  return base::ok();
}

// The remaining sender kinds sign without the group context, so whatever context a caller passes
// for them has no effect on the signature.
bool has_group_context(const Sender& s) {
  return s.type == SenderType::Member || s.type == SenderType::NewMemberCommit;
}

// Builds the bytes that are signed. The confirmation tag is not among them, so it can be set after
// signing, but a change to the content or wire format makes the signature invalid.
base::Bytes tbs(WireFormat wire_format, const FramedContent& content,
                base::ByteView group_context) {
  Writer w;
  w.u16(kProtocolVersion);
  w.u16(uint16_t(wire_format));
  content.encode(w);
  // Written without a length, as the context arrives already encoded and nothing follows it.
  if (has_group_context(content.sender)) w.raw(group_context);
  return w.take();
}

// The tag covers the signature and the confirmation tag as well as the content, so it has to be
// computed last.
base::Bytes membership_tag(const AuthenticatedContent& c, base::ByteView membership_key,
                           base::ByteView group_context) {
  Writer w;
  w.raw(tbs(WireFormat::PublicMessage, c.content, group_context));
  encode_auth(w, c.content.content_type, c.signature, c.confirmation_tag);
  auto tag = mac(membership_key, w.bytes());
  return base::Bytes(tag.view().begin(), tag.view().end());
}

// These fields travel in the clear. As associated data they are tied to the ciphertext, so
// changing the epoch or the authenticated data in transit makes decryption fail.
base::Bytes private_content_aad(const PrivateMessage& m) {
  Writer w;
  w.opaque(m.group_id);
  w.u64(m.epoch);
  w.u8(uint8_t(m.content_type));
  w.opaque(m.authenticated_data);
  return w.take();
}

// Unlike the content's associated data, this leaves out authenticated_data; a change to that field
// is noticed when the content itself is opened.
base::Bytes sender_data_aad(const PrivateMessage& m) {
  Writer w;
  w.opaque(m.group_id);
  w.u64(m.epoch);
  w.u8(uint8_t(m.content_type));
  return w.take();
}

// Proposals and commits share one ratchet and application data has its own. The receiver makes the
// same choice from the clear content type, before it can decrypt anything.
RatchetKind ratchet_for(ContentType type) {
  return type == ContentType::Application ? RatchetKind::Application : RatchetKind::Handshake;
}

std::array<uint8_t, kAeadNonceSize> guarded_nonce(const MessageKey& key,
                                                  std::span<const uint8_t, 4> reuse_guard) {
  std::array<uint8_t, kAeadNonceSize> nonce{};
  std::copy(key.nonce.view().begin(), key.nonce.view().end(), nonce.begin());
  // Only the first four nonce bytes change: 1f with guard byte 0f gives 10. The receiver applies
  // the same XOR to its own copy of the nonce. Should a sender restored from old state use a
  // generation twice, the random guard makes a repeated nonce unlikely.
  for (size_t i = 0; i < 4; ++i) nonce[i] ^= reuse_guard[i];
  return nonce;
}

}  // namespace

void Commit::encode(Writer& w) const {
  w.vector([&](Writer& inner) {
    for (const auto& p : proposals) {
      // A commit can carry a proposal in full or name one sent earlier by its reference hash; the
      // leading byte tells decode which of the two follows.
      if (const auto* proposal = std::get_if<Proposal>(&p.value)) {
        inner.u8(kProposalInline);
        proposal->encode(inner);
      } else {
        inner.u8(kProposalReference);
        inner.opaque(std::get<base::Bytes>(p.value));
      }
    }
  });
  w.optional(path, [](Writer& o, const UpdatePath& p) { p.encode(o); });
}

base::Result<Commit, Error> Commit::decode(Reader& r) {
  Commit c;
  c.proposals =
      TRY(read_vector<ProposalOrRef>(r, [](Reader& in) -> base::Result<ProposalOrRef, Error> {
        const uint8_t kind = TRY(in.u8());
        if (kind == kProposalReference) return ProposalOrRef{TRY(in.opaque_bytes())};
        // The two kinds written by encode are the only ones accepted; any other byte is an error,
        // because the length of what follows would be unknown.
        if (kind != kProposalInline) return base::fail(Error::InvalidValue);
        auto proposal = Proposal::decode(in);
        if (!proposal) return base::fail(proposal.error());
        ProposalOrRef out;
        out.value.emplace<Proposal>(std::move(*proposal));
        return out;
      }));
  if (TRY(r.present())) c.path = TRY(UpdatePath::decode(r));
  return c;
}

void FramedContent::encode(Writer& w) const {
  w.opaque(group_id);
  w.u64(epoch);
  encode_sender(w, sender);
  w.opaque(authenticated_data);
  w.u8(uint8_t(content_type));
  encode_body(w, *this);
}

base::Result<FramedContent, Error> FramedContent::decode(Reader& r) {
  FramedContent c;
  c.group_id = TRY(r.opaque_bytes());
  c.epoch = TRY(r.u64());
  c.sender = TRY(decode_sender(r));
  c.authenticated_data = TRY(r.opaque_bytes());
  c.content_type = TRY(decode_content_type(r));
  // The body can be read only after the content type, which is why the type comes just before it
  // on the wire.
  c.body = TRY(decode_body(c.content_type, r));
  return c;
}

void AuthenticatedContent::encode(Writer& w) const {
  w.u16(uint16_t(wire_format));
  content.encode(w);
  encode_auth(w, content.content_type, signature, confirmation_tag);
}

base::Result<AuthenticatedContent, Error> AuthenticatedContent::decode(Reader& r) {
  AuthenticatedContent a;
  const uint16_t wire = TRY(r.u16());
  // Only these two formats carry framed content; the others that MlsMessage knows have no sender
  // or signature of this form.
  if (wire != uint16_t(WireFormat::PublicMessage) && wire != uint16_t(WireFormat::PrivateMessage))
    return base::fail(Error::InvalidValue);
  a.wire_format = WireFormat(wire);
  a.content = TRY(FramedContent::decode(r));
  TRY(decode_auth(r, a.content.content_type, a.signature, a.confirmation_tag));
  return a;
}

base::Bytes AuthenticatedContent::to_be_signed(base::ByteView group_context) const {
  return tbs(wire_format, content, group_context);
}

// Call this once the wire format and content are final, as later changes to them would not be
// covered.
void AuthenticatedContent::sign(const SignatureKeyPair& key, base::ByteView group_context) {
  signature = sign_with_label(key, "FramedContentTBS", to_be_signed(group_context));
}

base::Result<void, Error> AuthenticatedContent::verify(base::ByteView signature_key,
                                                       base::ByteView group_context) const {
  return verify_with_label(signature_key, "FramedContentTBS", to_be_signed(group_context),
                           signature);
}

// Stops short of the confirmation tag. That tag is computed from the hash of these bytes, so
// including it would be circular.
base::Bytes AuthenticatedContent::confirmed_transcript_input() const {
  Writer w;
  w.u16(uint16_t(wire_format));
  content.encode(w);
  w.opaque(signature);
  return w.take();
}

// The hash takes in the wire format and the signature, not just the proposal. The same proposal
// signed by two members therefore has two references.
Hash AuthenticatedContent::proposal_ref() const {
  Writer w;
  encode(w);
  return ref_hash("MLS 1.0 Proposal Reference", w.bytes());
}

void PublicMessage::encode(Writer& w) const {
  content.encode(w);
  encode_auth(w, content.content_type, signature, confirmation_tag);
  // Senders outside the group do not hold the membership key, so the field exists only for
  // members; decode reads it under the same condition.
  if (content.sender.type == SenderType::Member) w.opaque(membership_tag);
}

base::Result<PublicMessage, Error> PublicMessage::decode(Reader& r) {
  PublicMessage m;
  m.content = TRY(FramedContent::decode(r));
  TRY(decode_auth(r, m.content.content_type, m.signature, m.confirmation_tag));
  if (m.content.sender.type == SenderType::Member) m.membership_tag = TRY(r.opaque_bytes());
  return m;
}

void PrivateMessage::encode(Writer& w) const {
  w.opaque(group_id);
  w.u64(epoch);
  w.u8(uint8_t(content_type));
  w.opaque(authenticated_data);
  w.opaque(encrypted_sender_data);
  w.opaque(ciphertext);
}

base::Result<PrivateMessage, Error> PrivateMessage::decode(Reader& r) {
  PrivateMessage m;
  m.group_id = TRY(r.opaque_bytes());
  m.epoch = TRY(r.u64());
  m.content_type = TRY(decode_content_type(r));
  m.authenticated_data = TRY(r.opaque_bytes());
  m.encrypted_sender_data = TRY(r.opaque_bytes());
  m.ciphertext = TRY(r.opaque_bytes());
  return m;
}

// The signature is passed on unchanged and unprotect_public marks its result as PublicMessage. The
// content must therefore have been signed under that wire format, or the receiver's verify will
// fail.
base::Result<PublicMessage, Error> protect_public(const AuthenticatedContent& content,
                                                  base::ByteView membership_key,
                                                  base::ByteView group_context) {
  // Application data is never sent in the clear, and unprotect_public refuses it on arrival too.
  if (content.content.content_type == ContentType::Application)
    return base::fail(Error::InvalidValue);
  PublicMessage m{content.content, content.signature, content.confirmation_tag, {}};
  if (content.content.sender.type == SenderType::Member) {
    AuthenticatedContent as_public = content;
    as_public.wire_format = WireFormat::PublicMessage;
    m.membership_tag = membership_tag(as_public, membership_key, group_context);
  }
  return m;
}

base::Result<AuthenticatedContent, Error> unprotect_public(const PublicMessage& message,
                                                           base::ByteView membership_key,
                                                           base::ByteView group_context) {
  if (message.content.content_type == ContentType::Application)
    return base::fail(Error::InvalidValue);
  // The wire format is not a field of the message, so it is filled in here; the caller's later
  // verify includes it in the signed bytes.
  AuthenticatedContent a{WireFormat::PublicMessage, message.content, message.signature,
                         message.confirmation_tag};
  if (message.content.sender.type == SenderType::Member) {
    const auto expected = membership_tag(a, membership_key, group_context);
    // The comparison takes the same time wherever the tags differ, so timing does not tell a
    // sender how much of a guess was right.
    if (!base::constant_time_equal(expected, message.membership_tag))
      return base::fail(Error::ConfirmationMismatch);
  }
  return a;
}

base::Result<PrivateMessage, Error> protect_private(const AuthenticatedContent& content,
                                                    SecretTree& secrets,
                                                    base::ByteView sender_data_secret,
                                                    size_t padding) {
  const FramedContent& c = content.content;
  // Keys come from the sender's leaf in the secret tree, so a sender without a leaf cannot encrypt
  // this way.
  if (c.sender.type != SenderType::Member) return base::fail(Error::InvalidValue);
  PrivateMessage m{c.group_id, c.epoch, c.content_type, c.authenticated_data, {}, {}};

  Writer plain;
  encode_body(plain, c);
  encode_auth(plain, c.content_type, content.signature, content.confirmation_tag);
  // Padding is zeros with no length of its own. Five bytes of application data take 6 with their
  // length, a 64-byte signature takes 66, and padding of 16 brings the plaintext to 88 bytes.
  plain.raw(base::Bytes(padding, 0));
  base::SecretBytes plaintext(plain.bytes());

  // Taking a key changes the secret tree even if the message is never sent. The caller has to
  // store the new state, as Group::encrypt does.
  auto key = TRY(secrets.next_key(c.sender.index, ratchet_for(c.content_type)));
  std::array<uint8_t, 4> reuse_guard{};
  auto guard = random_bytes(4);
  std::copy(guard.begin(), guard.end(), reuse_guard.begin());
  // The content must be encrypted first, because the key and nonce for the sender data are derived
  // from this ciphertext.
  m.ciphertext = aead_seal(key.key.view(), guarded_nonce(key, reuse_guard), private_content_aad(m),
                           plaintext.view());

  Writer sender_data;
  // Twelve bytes in all: leaf index, generation and reuse guard, four each. They are what the
  // receiver needs to find the content key, and they are encrypted so that the sender's position
  // stays hidden.
  sender_data.u32(c.sender.index);
  sender_data.u32(key.generation);
  sender_data.raw(reuse_guard);
  m.encrypted_sender_data = aead_seal(sender_data_key(sender_data_secret, m.ciphertext).view(),
                                      sender_data_nonce(sender_data_secret, m.ciphertext).view(),
                                      sender_data_aad(m), sender_data.bytes());
  return m;
}

// Opens the sender data, uses it to find the content key, then opens the content. The result is
// decrypted but its signature is not yet checked: the leaf index in it is the sender's claim until
// verify succeeds.
base::Result<AuthenticatedContent, Error> unprotect_private(const PrivateMessage& message,
                                                            SecretTree& secrets,
                                                            base::ByteView sender_data_secret) {
  auto sender_data = TRY(aead_open(sender_data_key(sender_data_secret, message.ciphertext).view(),
                                   sender_data_nonce(sender_data_secret, message.ciphertext).view(),
                                   sender_data_aad(message), message.encrypted_sender_data));
  Reader sd(sender_data.view());
  const uint32_t leaf = TRY(sd.u32());
  const uint32_t generation = TRY(sd.u32());
  auto guard = TRY(sd.raw(4));
  // Anything beyond the twelve expected bytes is refused.
  TRY(sd.finish());

  // The first step that can change the secret tree. A message whose sender data does not open has
  // already returned, so it uses up no key.
  auto key = TRY(secrets.key_for(leaf, ratchet_for(message.content_type), generation));
  auto plaintext = TRY(aead_open(key.key.view(), guarded_nonce(key, guard.first<4>()),
                                 private_content_aad(message), message.ciphertext));

  AuthenticatedContent a;
  a.wire_format = WireFormat::PrivateMessage;
  // The content is put back together from the clear header and the decrypted leaf, because the
  // plaintext holds only the body, the authentication data and padding. The body stays empty until
  // it is decoded below.
  a.content = FramedContent{
      message.group_id,           message.epoch,        Sender{SenderType::Member, leaf},
      message.authenticated_data, message.content_type, {}};
  Reader r(plaintext.view());
  a.content.body = TRY(decode_body(message.content_type, r));
  TRY(decode_auth(r, message.content_type, a.signature, a.confirmation_tag));
  const auto padding = r.rest();
  // What is left must be zero throughout, or hidden data could ride along in the padding. No
  // padding at all passes.
  if (!std::all_of(padding.begin(), padding.end(), [](uint8_t b) { return b == 0; }))
    return base::fail(Error::InvalidValue);
  return a;
}

WireFormat MlsMessage::wire_format() const {
  // The format is derived from the alternative held, so the header written by encode cannot
  // disagree with the message behind it.
  return std::visit(
      [](const auto& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, PublicMessage>) return WireFormat::PublicMessage;
        if constexpr (std::is_same_v<T, PrivateMessage>) return WireFormat::PrivateMessage;
        if constexpr (std::is_same_v<T, Welcome>) return WireFormat::Welcome;
        if constexpr (std::is_same_v<T, GroupInfo>) return WireFormat::GroupInfo;
        if constexpr (std::is_same_v<T, KeyPackage>) return WireFormat::KeyPackage;
      },
      message);
}

base::Bytes MlsMessage::encode() const {
  Writer w;
  w.u16(kProtocolVersion);
  w.u16(uint16_t(wire_format()));
  std::visit([&](const auto& m) { m.encode(w); }, message);
  return w.take();
}

base::Result<MlsMessage, Error> MlsMessage::decode(base::ByteView bytes) {
  Reader r(bytes);
  // The version is checked before the format, as a different version could give the following
  // bytes another meaning.
  if (TRY(r.u16()) != kProtocolVersion) return base::fail(Error::InvalidValue);
  MlsMessage out;
  switch (TRY(r.u16())) {
    case uint16_t(WireFormat::PublicMessage):
      out.message.emplace<PublicMessage>(TRY(PublicMessage::decode(r)));
      break;
    case uint16_t(WireFormat::PrivateMessage):
      out.message.emplace<PrivateMessage>(TRY(PrivateMessage::decode(r)));
      break;
    case uint16_t(WireFormat::Welcome):
      out.message.emplace<Welcome>(TRY(Welcome::decode(r)));
      break;
    case uint16_t(WireFormat::GroupInfo):
      out.message.emplace<GroupInfo>(TRY(GroupInfo::decode(r)));
      break;
    case uint16_t(WireFormat::KeyPackage):
      out.message.emplace<KeyPackage>(TRY(KeyPackage::decode(r)));
      break;
    default:
      return base::fail(Error::InvalidValue);
  }
  // One message must fill its input exactly, so two messages run together in one buffer are
  // refused.
  TRY(r.finish());
  return out;
}

// Hashes the previous interim hash followed by this commit, so the result depends on the whole
// chain of earlier commits. The interim hash goes in without a length.
Hash confirmed_transcript_hash(base::ByteView interim_before, const AuthenticatedContent& commit) {
  base::Bytes input(interim_before.begin(), interim_before.end());
  base::append(input, commit.confirmed_transcript_input());
  return hash(input);
}

// Adds the confirmation tag that the confirmed hash had to leave out. The result is the
// interim_before of the next commit.
Hash interim_transcript_hash(base::ByteView confirmed, base::ByteView confirmation_tag) {
  Writer w;
  w.raw(confirmed);
  w.opaque(confirmation_tag);
  return hash(w.bytes());
}

}  // namespace mls
