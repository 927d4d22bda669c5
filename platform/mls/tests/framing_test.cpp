// Framing against the official message-protection and transcript-hashes vectors: public and
// private messages of the vectors open and verify, ours open and verify the same way, and the
// refusals of tampered, replayed and misdirected messages.
#include "mls/framing.h"

#include <gtest/gtest.h>

#include "mls/key_schedule.h"
#include "vectors.h"

namespace mls {
namespace {

using testing::hex;
using testing::hex_of;

// The group state one vector describes: the context that is signed over, the secrets for private
// messages, the membership key for public ones, and the signer's key pair.
struct Protection {
  GroupContext context;
  base::Bytes encryption_secret, sender_data_secret, membership_key;
  SignatureKeyPair signer;
};

// The aggregate is filled in member order, with the context left default and set field by field
// afterwards.
Protection load_protection(const testing::Vector& v) {
  Protection p{{},
               hex(v["encryption_secret"]),
               hex(v["sender_data_secret"]),
               hex(v["membership_key"]),
               MUST(SignatureKeyPair::from_private(hex(v["signature_priv"])))};
  p.context.group_id = hex(v["group_id"]);
  p.context.epoch = v["epoch"].get<uint64_t>();
  p.context.tree_hash = hex(v["tree_hash"]);
  p.context.confirmed_transcript_hash = hex(v["confirmed_transcript_hash"]);
  // This has to be an EXPECT: the fatal ASSERT form needs a function returning void, and this one
  // returns a value.
  EXPECT_EQ(hex_of(p.signer.public_key), v["signature_pub"].get<std::string>());
  return p;
}

// Turns a vector's raw bytes into the variant a FramedContent body holds. Proposals and commits
// are decoded, while application data stays as the bytes it is.
std::variant<base::Bytes, Proposal, Commit> body_of(ContentType type, const base::Bytes& raw) {
  Reader r(raw);
  switch (type) {
    case ContentType::Proposal:
      return MUST(Proposal::decode(r));
    case ContentType::Commit:
      return MUST(Commit::decode(r));
    default:
      return raw;
  }
}

// Builds and signs content as the member at leaf 1, the sender the vectors' private messages also
// name. The wire format is part of what MLS signs, so content signed for a public message cannot
// be reused for a private one.
AuthenticatedContent content_from_leaf_1(const Protection& p, WireFormat wire, ContentType type,
                                         const base::Bytes& raw) {
  AuthenticatedContent a;
  a.wire_format = wire;
  a.content =
      FramedContent{p.context.group_id, p.context.epoch, Sender{SenderType::Member, 1}, {}, type,
                    body_of(type, raw)};
  // Only commits carry a confirmation tag. These 32 filler bytes just have to survive the round
  // trip, as no confirmation key is involved here.
  if (type == ContentType::Commit) a.confirmation_tag = base::Bytes(32, 0x5a);
  a.sign(p.signer, p.context.encoded());
  return a;
}

// For each content type, first opens the official message, then sends one of our own through the
// same functions. The first half shows agreement with other implementations, the second that
// protecting and unprotecting are inverses.
TEST(MlsFraming, OfficialMessageProtection) {
  for (const auto& v : testing::load_vectors("message-protection.json")) {
    const auto p = load_protection(v);
    const auto context = p.context.encoded();
    const std::pair<ContentType, const char*> kinds[] = {{ContentType::Proposal, "proposal"},
                                                         {ContentType::Commit, "commit"},
                                                         {ContentType::Application, "application"}};
    for (const auto& [type, name] : kinds) {
      SCOPED_TRACE(name);
      const auto raw = hex(v[name]);
      const auto expected_body = body_of(type, raw);

      if (type != ContentType::Application) {
        const auto bytes = hex(v[std::string(name) + "_pub"]);
        auto message = MUST(MlsMessage::decode(bytes));
        // Encoding the decoded message again must give the same bytes, so no field is dropped or
        // normalised while decoding.
        EXPECT_EQ(message.encode(), bytes);
        auto content = MUST(
            unprotect_public(std::get<PublicMessage>(message.message), p.membership_key, context));
        EXPECT_TRUE(content.verify(p.signer.public_key, context).has_value());
        EXPECT_EQ(content.content.body, expected_body);

        auto ours = content_from_leaf_1(p, WireFormat::PublicMessage, type, raw);
        auto sent = MUST(protect_public(ours, p.membership_key, context));
        // Goes through the encoded bytes instead of passing the struct along, so the wire form of
        // our own message is tested too.
        auto back = MUST(MlsMessage::decode(MlsMessage{sent}.encode()));
        auto opened = MUST(
            unprotect_public(std::get<PublicMessage>(back.message), p.membership_key, context));
        EXPECT_TRUE(opened.verify(p.signer.public_key, context).has_value());
        EXPECT_EQ(opened, ours);
      } else {
        auto ours = content_from_leaf_1(p, WireFormat::PublicMessage, type, raw);
        // Application data may not travel as a public message, so protecting it has to fail even
        // though the content is properly signed.
        EXPECT_EQ(protect_public(ours, p.membership_key, context).error(), Error::InvalidValue);
      }

      {
        const auto bytes = hex(v[std::string(name) + "_priv"]);
        auto message = MUST(MlsMessage::decode(bytes));
        EXPECT_EQ(message.encode(), bytes);
        // Two leaves are enough, as the sender is leaf 1. The tree is new for each message because
        // opening one uses up its key.
        SecretTree secrets(p.encryption_secret, 2);
        auto content = MUST(unprotect_private(std::get<PrivateMessage>(message.message), secrets,
                                              p.sender_data_secret));
        EXPECT_EQ(content.content.sender, (Sender{SenderType::Member, 1}));
        EXPECT_TRUE(content.verify(p.signer.public_key, context).has_value());
        EXPECT_EQ(content.content.body, expected_body);
      }
      {
        // Sender and receiver each get a tree from the same secret, as two members would; with a
        // single shared tree, sending would already have consumed the key needed to open.
        SecretTree sender(p.encryption_secret, 2), receiver(p.encryption_secret, 2);
        auto ours = content_from_leaf_1(p, WireFormat::PrivateMessage, type, raw);
        // Both paddings run on the same pair of trees, so the second message uses the next
        // generation and the receiver has to advance with the sender. Comparing with the unpadded
        // original shows that the 13 padding bytes are removed.
        for (size_t padding : {size_t(0), size_t(13)}) {
          auto sent = MUST(protect_private(ours, sender, p.sender_data_secret, padding));
          auto back = MUST(MlsMessage::decode(MlsMessage{sent}.encode()));
          auto opened = MUST(unprotect_private(std::get<PrivateMessage>(back.message), receiver,
                                               p.sender_data_secret));
          EXPECT_TRUE(opened.verify(p.signer.public_key, context).has_value());
          EXPECT_EQ(opened, ours);
        }
      }
    }
  }
}

// Protects one valid message, then changes a single thing per case and expects the matching error.
// Replay and an out-of-range sender follow separately, because there the message itself stays
// untouched.
TEST(MlsFraming, PrivateMessageRefusals) {
  const auto v = testing::load_vectors("message-protection.json")[0];
  const auto p = load_protection(v);
  const auto context = p.context.encoded();
  SecretTree sender(p.encryption_secret, 2);
  auto content = content_from_leaf_1(p, WireFormat::PrivateMessage, ContentType::Application,
                                     base::to_bytes("hello"));
  const auto message = MUST(protect_private(content, sender, p.sender_data_secret));

  // The secret is stored per case so that the last one can keep the message intact and vary only
  // the key.
  struct Case {
    const char* name;
    PrivateMessage message;
    base::Bytes sender_data_secret;
    Error error;
  };
  std::vector<Case> cases;
  auto flip = [](base::Bytes& b, size_t at) { b[at] ^= 1; };
  {
    auto m = message;
    flip(m.ciphertext, m.ciphertext.size() - 1);
    cases.push_back({"ciphertext changed", m, p.sender_data_secret, Error::DecryptionFailed});
  }
  {
    auto m = message;
    flip(m.encrypted_sender_data, 0);
    cases.push_back({"sender data changed", m, p.sender_data_secret, Error::DecryptionFailed});
  }
  {
    auto m = message;
    // The epoch travels in the clear but is authenticated with the ciphertext, so altering it
    // shows up as a decryption failure.
    m.epoch += 1;
    cases.push_back({"another epoch", m, p.sender_data_secret, Error::DecryptionFailed});
  }
  {
    auto m = message;
    m.authenticated_data = base::to_bytes("x");
    cases.push_back(
        {"authenticated data changed", m, p.sender_data_secret, Error::DecryptionFailed});
  }
  {
    auto m = message;
    // The content type is authenticated along with the sender data, so the failure comes before
    // the message key matters.
    m.content_type = ContentType::Proposal;
    cases.push_back({"content type changed", m, p.sender_data_secret, Error::DecryptionFailed});
  }
  auto other_secret = p.sender_data_secret;
  flip(other_secret, 0);
  cases.push_back({"other sender data secret", message, other_secret, Error::DecryptionFailed});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new receiver per case keeps the cases independent: a key consumed by one cannot turn the
    // next one's error into GenerationConsumed.
    SecretTree receiver(p.encryption_secret, 2);
    auto opened = unprotect_private(c.message, receiver, c.sender_data_secret);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), c.error);
  }

  SecretTree receiver(p.encryption_secret, 2);
  // The unmodified message must open, which proves that the refusals above came from the changes.
  // The second attempt uses the same tree, where that generation is already spent.
  EXPECT_TRUE(unprotect_private(message, receiver, p.sender_data_secret).has_value());
  EXPECT_EQ(unprotect_private(message, receiver, p.sender_data_secret).error(),
            Error::GenerationConsumed)
      << "a replay";
  // A sender index outside a one-leaf tree.
  SecretTree small(p.encryption_secret, 1);
  // The sender data is opened with its own secret, so the sender's index 1 is known before the
  // tree is consulted; a tree of one leaf has only index 0.
  EXPECT_EQ(unprotect_private(message, small, p.sender_data_secret).error(),
            Error::InvalidLeafIndex);
}

// Separates the two protections of a public message: the membership tag is checked while
// unprotecting, the signature by the later verify call.
TEST(MlsFraming, PublicMessageRefusals) {
  const auto v = testing::load_vectors("message-protection.json")[0];
  const auto p = load_protection(v);
  const auto context = p.context.encoded();
  auto message = std::get<PublicMessage>(MUST(MlsMessage::decode(hex(v["proposal_pub"]))).message);
  auto other_key = p.membership_key;
  other_key[0] ^= 1;
  // A wrong membership tag is reported with the same error code as a wrong confirmation tag.
  EXPECT_EQ(unprotect_public(message, other_key, context).error(), Error::ConfirmationMismatch);
  auto other_context = p.context;
  // The message is unchanged; only the receiver's context differs, which shows that the tag covers
  // the group context as well.
  other_context.epoch += 1;
  EXPECT_EQ(unprotect_public(message, p.membership_key, other_context.encoded()).error(),
            Error::ConfirmationMismatch);
  auto content = MUST(unprotect_public(message, p.membership_key, context));
  // The change is made after the membership tag has passed, so only the signature is left to catch
  // it.
  content.content.authenticated_data = base::to_bytes("changed");
  EXPECT_EQ(content.verify(p.signer.public_key, context).error(), Error::InvalidSignature);
}

// Follows one step of the transcript chain: the earlier interim hash and the commit give the
// confirmed hash, which gives the confirmation tag, and the two together give the next interim
// hash. Each value feeds the next, so the first failing check points to the broken link.
TEST(MlsFraming, OfficialTranscriptHashes) {
  for (const auto& v : testing::load_vectors("transcript-hashes.json")) {
    auto bytes = hex(v["authenticated_content"]);
    Reader r(bytes);
    auto commit = MUST(AuthenticatedContent::decode(r));
    ASSERT_TRUE(r.finish().has_value());
    ASSERT_EQ(commit.content.content_type, ContentType::Commit);
    Writer w;
    commit.encode(w);
    EXPECT_EQ(w.bytes(), bytes);
    auto confirmed = confirmed_transcript_hash(hex(v["interim_transcript_hash_before"]), commit);
    EXPECT_EQ(hex_of(confirmed), v["confirmed_transcript_hash_after"].get<std::string>());
    // The computed tag is compared with the one inside the commit itself, not with a separate
    // field of the vector.
    EXPECT_EQ(hex_of(confirmation_tag(hex(v["confirmation_key"]), confirmed)),
              hex_of(commit.confirmation_tag));
    EXPECT_EQ(hex_of(interim_transcript_hash(confirmed, commit.confirmation_tag)),
              v["interim_transcript_hash_after"].get<std::string>());
  }
}

// Inputs start with two bytes of protocol version and two of wire format. In the last case one
// zero byte follows, an empty group id, and the input ends where the epoch should begin.
TEST(MlsFraming, MessageWrapperRefusals) {
  struct Case {
    const char* input;
    Error error;
  };
  const Case cases[] = {
      {"", Error::Truncated},
      {"0002", Error::InvalidValue},      // another protocol version
      {"00010009", Error::InvalidValue},  // an unknown wire format
      {"00010002", Error::Truncated},     // a private message with nothing in it
      {"0001000200", Error::Truncated},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto decoded = MlsMessage::decode(hex(c.input));
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), c.error);
  }
  const auto v = testing::load_vectors("message-protection.json")[0];
  auto bytes = hex(v["application_priv"]);
  // A complete, valid message with one extra byte must still be refused, so the decoder has to
  // check that its input is used up.
  bytes.push_back(0);
  EXPECT_EQ(MlsMessage::decode(bytes).error(), Error::TrailingBytes);
}

}  // namespace
}  // namespace mls
