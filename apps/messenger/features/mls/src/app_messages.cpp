/*
 * Encrypts and decrypts a group's application messages against the stored MLS state. Sending pads
 * the text into a frame, encrypts it, saves the advanced state and returns the payload with the
 * mailboxes it should reach; it delivers nothing itself. Receiving runs the other way through
 * process_checked_message, which the commit path also uses, and then decrypt, which refuses
 * commits. In both directions the provider is loaded afresh and saved before the result is handed
 * out, because each message uses up ratchet keys.
 */
#include "messenger_app/mls/app_messages.h"

#include <algorithm>

#include "base/canonical.h"
#include "base/utf8.h"
#include "messenger_app/messaging/padded_frame.h"
#include "messenger_app/mls/group_meta.h"
#include "mls/framing.h"

namespace messenger_app::mls {

namespace {

// Failures of the checks a message must pass, as opposed to a group that cannot take it now.
bool validation_error(::mls::Error error) {
  using E = ::mls::Error;
  switch (error) {
    case E::InvalidSignature:
    case E::DecryptionFailed:
    case E::InvalidLeafIndex:
    case E::InvalidPath:
    case E::GenerationConsumed:
    case E::GenerationTooFar:
    case E::ConfirmationMismatch:
    case E::WrongGroup:
    case E::WrongEpoch:
    case E::UnknownSender:
    case E::PublicHandshakeRefused:
    case E::UnsupportedProposal:
    case E::InvalidCommit:
    case E::InvalidTree:
    case E::TreeHashMismatch:
    case E::ParentHashMismatch:
    case E::InvalidKeyPackage:
    case E::LifetimeExpired:
      return true;
    default:
      return false;
  }
}

// The mailboxes of all members but this one, in member order and each once: with own leaf A and
// others B, C and B, the result is B, C. One member without a usable mailbox fails the whole list,
// so a message is not sent to only part of the group.
Result<std::vector<std::string>> recipients_of(const ::mls::Group& group) {
  std::vector<std::string> out;
  for (const auto& member : group.members()) {
    if (member.leaf == group.own_leaf()) continue;
    if (member.credential.type != ::mls::kCredentialBasic) {
      return base::fail("group member must have a Basic mailbox credential");
    }
    std::string mailbox(base::as_text(member.credential.identity));
    if (!base::valid_utf8(mailbox)) return base::fail("group member mailbox is not UTF-8");
    if (mailbox.empty()) return base::fail("empty group member mailbox");
    if (std::find(out.begin(), out.end(), mailbox) == out.end()) out.push_back(std::move(mailbox));
  }
  return out;
}

// The text of a padded frame: its length field, then that many bytes; nothing when too short.
std::optional<std::string> unpad_text(base::ByteView frame) {
  if (frame.size() < 4) return std::nullopt;
  // Big-endian length: the bytes 00 00 00 05 give 5, and the five bytes after them are the text.
  // What follows is padding and is not looked at.
  const uint64_t n = (uint64_t(frame[0]) << 24) | (uint64_t(frame[1]) << 16) |
                     (uint64_t(frame[2]) << 8) | frame[3];
  // Subtracting 4 from the size, which the test above makes possible, keeps a huge length field
  // from overflowing a sum.
  if (frame.size() - 4 < n) return std::nullopt;
  return base::lossy_utf8(base::as_text(frame.subspan(4, n)));
}

}  // namespace

// Advances the group's sending state in memory, so the caller must save the account before it lets
// the message out.
Result<base::Bytes> encrypt(::mls::Provider&, const MlsIdentity& identity, ::mls::Group& group,
                            base::ByteView plaintext) {
  // Groups load only under cipher suite 1 (load_group), so the suite needs no second test.
  if (!ed25519_identity(identity)) return base::fail(display(MlsInputError::ed25519_required()));
  auto message = group.encrypt(plaintext);
  if (!message)
    return base::fail("create_message: " + std::string(::mls::display(message.error())));
  return std::move(message).value();
}

Result<AppSend> mls_send_app(messenger_store::EncryptedDb& db, std::string_view gid_hex,
                             std::string_view text) {
  ProviderState provider = TRY(load_account(db));
  MlsIdentity identity = TRY(ensure_identity(db, *provider, self_name(db)));
  MlsGroupMeta meta = load_meta(db, gid_hex);
  auto group = load_group(*provider, meta.gid);
  if (!group) return base::fail("group not found");
  // Done before encrypting, so that a bad member credential fails the send while the group state
  // is still unchanged.
  std::vector<std::string> recipients = TRY(recipients_of(*group));
  base::Bytes frame = messaging::pad_to_bucket(base::as_bytes(text));
  base::Bytes message = TRY(encrypt(*provider, identity, *group, frame));
  base::wipe(frame.data(), frame.size());
  // A failed save returns here and the message is dropped. If it went out anyway, the next load
  // would bring back the old ratchet and its keys would be used for a second message.
  TRY(save_account(db, *provider));
  return AppSend{app_payload(meta.gid, message), std::move(recipients), group->epoch()};
}

// Reads the stored state only and saves nothing. A failure to load the account or the group gives
// nullopt.
std::optional<uint64_t> mls_group_epoch(messenger_store::EncryptedDb& db,
                                        std::string_view gid_hex) {
  auto provider = load_account(db);
  if (!provider) return std::nullopt;
  auto group = load_group(**provider, load_meta(db, gid_hex).gid);
  if (!group) return std::nullopt;
  return group->epoch();
}

// Tests the header, decodes, then lets the group process the message. A commit comes back staged
// and still has to be merged by the caller; the changed group must be saved by the caller too.
base::Result<::mls::Received, MlsInputError> process_checked_message(::mls::Provider&,
                                                                     ::mls::Group& group,
                                                                     base::ByteView message) {
  using ::mls::WireFormat;
  auto truncated = [] { return base::fail(MlsInputError::other("truncated MLS header")); };
  auto not_mls = [] { return base::fail(MlsInputError::other("not an MLS 1.0 protocol message")); };
  if (message.size() < 2) return truncated();
  // The version is judged as soon as two bytes exist: 00 02 alone is "not an MLS 1.0 protocol
  // message", while 00 01 alone is truncated. 00 01 00 03, the start of a Welcome, fails the wire
  // format test below.
  if (base::load_be16(message.data()) != 1) return not_mls();
  if (message.size() < 4) return truncated();
  const uint16_t wire = base::load_be16(message.data() + 2);
  if (wire != uint16_t(WireFormat::PublicMessage) && wire != uint16_t(WireFormat::PrivateMessage)) {
    return not_mls();
  }
  // Decoded only to report malformed bytes under their own text; the group is given the raw
  // message.
  auto decoded = ::mls::MlsMessage::decode(message);
  if (!decoded) {
    return base::fail(
        MlsInputError::other("msg decode: " + std::string(::mls::display(decoded.error()))));
  }
  auto received = group.process(message);
  if (!received) {
    if (validation_error(received.error())) {
      return base::fail(MlsInputError::validation(received.error()));
    }
    return base::fail(
        MlsInputError::other("process: " + std::string(::mls::display(received.error()))));
  }
  return std::move(received).value();
}

// Gives the application data, or an empty optional for a message that carries none and is no
// commit. A staged commit is dropped unmerged: membership changes only through process_commit,
// after the sender was checked against the group's owner.
base::Result<std::optional<base::Bytes>, MlsInputError> decrypt(::mls::Provider& provider,
                                                                ::mls::Group& group,
                                                                base::ByteView message) {
  ::mls::Received received = TRY(process_checked_message(provider, group, message));
  if (auto* application = std::get_if<::mls::ApplicationMessage>(&received)) {
    return std::optional<base::Bytes>(std::move(application->data));
  }
  if (std::holds_alternative<::mls::StagedCommit>(received)) {
    return base::fail(MlsInputError::other("membership commit refused on application path"));
  }
  return std::optional<base::Bytes>();
}

Result<std::optional<std::string>> mls_recv_app(messenger_store::EncryptedDb& db,
                                                base::ByteView gid, base::ByteView message) {
  ProviderState provider = TRY(load_account(db));
  auto group = load_group(*provider, gid);
  if (!group) return base::fail("group not found");
  auto plain = decrypt(*provider, *group, message);
  // Returning before the save leaves the stored state as it was, whatever processing did in
  // memory.
  if (!plain) return base::fail(display(plain.error()));
  // Saved even when there is no text to return, so that the keys this message used stay used after
  // a restart.
  TRY(save_account(db, *provider));
  if (!*plain) return std::optional<std::string>();
  // A frame too short for its length field gives an empty optional, the same result as a message
  // without application data.
  auto text = unpad_text(**plain);
  base::wipe((*plain)->data(), (*plain)->size());
  return text;
}

}  // namespace messenger_app::mls
