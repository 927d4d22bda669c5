/*
 * Creates groups and key packages, and checks key packages and Welcome headers that arrive as
 * bytes. mls_create_group adds no invitee to the new group: it queues one key-package request per
 * invitee and saves that queue, the MLS state and the metadata in a single transaction. The two
 * checking functions compare the big-endian header fields with the accepted values, so a refused
 * cipher suite gets its own error instead of a general decoding failure.
 */
#include "messenger_app/mls/group_creation.h"

#include "base/canonical.h"
#include "base/utf8.h"
#include "messenger_app/messaging/envelope_id.h"
#include "mls/codec.h"
#include "mls/framing.h"
#include "messenger_app/mls/outbox.h"
#include "state_tx.h"

namespace messenger_app::mls {

::mls::GroupConfig group_config() {
  ::mls::GroupConfig config;
  config.past_epochs = 1;
  return config;
}

Result<::mls::Group> create_group(::mls::Provider& provider, const MlsIdentity& identity) {
  if (!ed25519_identity(identity)) return base::fail(display(MlsInputError::ed25519_required()));
  auto group = ::mls::Group::create(provider, identity.credential, identity.key_pair,
                                    messaging::unix_now_secs(), group_config());
  if (!group) return base::fail("create group: " + std::string(::mls::display(group.error())));
  return std::move(group).value();
}

Result<CreatedGroup> mls_create_group(messenger_store::EncryptedDb& db, std::string_view name,
                                      std::span<const MlsInvitee> invitees) {
  // A stored state that cannot be read ends the operation here, before anything is written; going
  // on with an empty state would overwrite the existing groups.
  ProviderState provider = TRY(load_account(db));
  MlsIdentity identity = TRY(ensure_identity(db, *provider, self_name(db)));
  ::mls::Group group = TRY(create_group(*provider, identity));
  // The hex form of the group id names the metadata record and the index entry, while the metadata
  // itself keeps the raw bytes.
  CreatedGroup created{messaging::hex_token(group.group_id()), {}};
  MlsGroupMeta meta{std::string(name),
                    true,
                    group.group_id(),
                    {invitees.begin(), invitees.end()},
                    {},
                    base::lossy_utf8(base::as_text(self_name(db)))};
  // The request names only the group, so one payload is encoded once and shared by all invitees.
  const base::Bytes request =
      ctrl_plaintext({MlsCtrl::KpRequest{group.group_id(), std::string(name)}});
  for (const MlsInvitee& invitee : invitees) {
    created.items.push_back({invitee.contact_id, invitee.mailbox, request});
  }
  // The requests are queued with the group they belong to: a program that ends before they
  // went out sends them after its restart, and the invitees can still join.
  auto tx = TRY(detail::StateTx::begin(db));
  TRY(save_account(db, *provider));
  TRY(save_meta(db, created.gid_hex, meta));
  // push_out opens a StateTx too, which joins this one and leaves the commit to it. A full outbox
  // therefore also undoes the saved group and metadata.
  TRY(push_out(db, created.items));
  TRY(tx.commit());
  return created;
}

Result<base::Bytes> new_key_package(::mls::Provider& provider, const MlsIdentity& identity) {
  if (!ed25519_identity(identity)) return base::fail(display(MlsInputError::ed25519_required()));
  ::mls::KeyPackage key_package = ::mls::create_key_package(
      provider, identity.credential, identity.key_pair, messaging::unix_now_secs());
  return key_package.encoded();
}

base::Result<::mls::KeyPackage, MlsInputError> validated_key_package(::mls::Provider&,
                                                                     base::ByteView bytes) {
  // Bytes 0-1 hold the version and bytes 2-3 the cipher suite, so four bytes must be there before
  // either is read.
  if (bytes.size() < 4) return base::fail(MlsInputError::other("truncated MLS header"));
  if (uint16_t suite = base::load_be16(bytes.data() + 2); suite != kAcceptedCipherSuite) {
    return base::fail(MlsInputError::ciphersuite_refused(suite));
  }
  if (base::load_be16(bytes.data()) != 1)
    return base::fail(MlsInputError::other("unsupported KeyPackage version"));
  ::mls::Reader reader(bytes);
  auto key_package = ::mls::KeyPackage::decode(reader);
  if (!key_package) {
    return base::fail(
        MlsInputError::other("kp decode: " + std::string(::mls::display(key_package.error()))));
  }
  // The decoder stops at the end of the structure, so input with extra bytes would otherwise pass
  // as a valid package.
  if (!reader.empty()) return base::fail(MlsInputError::other("trailing KeyPackage bytes refused"));
  // An Ed25519 public key is 32 bytes long.
  if (key_package->leaf_node.signature_key.size() != 32) {
    return base::fail(MlsInputError::ed25519_required());
  }
  // The current time is passed because a key package carries a lifetime: one that decodes well can
  // still be refused as expired.
  if (auto verified = ::mls::verify_key_package(*key_package, messaging::unix_now_secs());
      !verified) {
    return base::fail(MlsInputError::key_package_validation(verified.error()));
  }
  return std::move(key_package).value();
}

// Each length is tested just before the field that needs it, so the error depends on what could be
// read. Three bytes 00 01 00 are "truncated", but 00 02 00 are "not an MLS 1.0 Welcome", as the
// version already rules them out.
base::Result<void, MlsInputError> ensure_welcome_header(base::ByteView message) {
  auto truncated = [] { return base::fail(MlsInputError::other("truncated MLS header")); };
  auto not_welcome = [] { return base::fail(MlsInputError::other("not an MLS 1.0 Welcome")); };
  if (message.size() < 2) return truncated();
  if (base::load_be16(message.data()) != 1) return not_welcome();
  if (message.size() < 4) return truncated();
  if (base::load_be16(message.data() + 2) != uint16_t(::mls::WireFormat::Welcome))
    return not_welcome();
  if (message.size() < 6) return truncated();
  if (uint16_t suite = base::load_be16(message.data() + 4); suite != kAcceptedCipherSuite) {
    return base::fail(MlsInputError::ciphersuite_refused(suite));
  }
  return base::ok();
}

}  // namespace messenger_app::mls
