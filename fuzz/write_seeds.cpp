// Writes the seeds of the contact_links, backup_file, group_payloads, device_linking and
// sealed_envelope fuzz targets with the code's own writers, sealed and signed under the keys of
// shared_fixtures.h so that they reach past each layer's check in the targets. Fresh keys and
// nonces make each run's bytes differ; what the seeds cover does not.
//
//     build/fuzz/fuzz_write_seeds fuzz/seeds
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/secret.h"
#include "json/codec.h"
#include "messenger_app/groups/payloads.h"
#include "messenger_app/groups/signed_bytes.h"
#include "messenger_app/invites/contact_invite.h"
#include "messenger_app/invites/short_card.h"
#include "messenger_app/linking/device_linking.h"
#include "messenger_app/linking/migration_bundle.h"
#include "messenger_app/vaultflow/backup.h"
#include "messenger_app/vaultflow/data_export.h"
#include "messenger_crypto/device_certificate.h"
#include "messenger_crypto/device_identity.h"
#include "messenger_crypto/encrypted_envelope.h"
#include "messenger_crypto/envelope_wrap.h"
#include "messenger_crypto/padding.h"
#include "messenger_vault/container.h"
#include "shared_fixtures.h"

namespace {

namespace fs = std::filesystem;

// T is spelled out at each call, so the unwrapped value converts to it on return, as with
// must<uint64_t> around frame_size. A refusal ends the process with status 1: seeds written before
// it stay on disk and the remaining ones are not written.
template <class T>
T must(auto result) {
  if (!result) {
    std::fprintf(stderr, "fuzz_write_seeds: a writer refused its input\n");
    std::exit(1);
  }
  return std::move(*result);
}

// One subfolder of the root for one fuzz target. Putting a name again replaces that file, but
// nothing is ever deleted, so a seed that is renamed here leaves its old file behind, still in the
// folder.
class SeedFolder {
 public:
  // Creates missing parents too and accepts a folder that is already there. Failure throws.
  SeedFolder(const fs::path& root, std::string_view target) : dir_(root / target) {
    fs::create_directories(dir_);
  }
  void put(std::string_view name, base::ByteView bytes) const {
    // Binary mode keeps a 0x0a byte in a seed from being widened to a line ending on Windows.
    std::ofstream out(dir_ / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  void put(std::string_view name, std::string_view text) const { put(name, base::as_bytes(text)); }

 private:
  fs::path dir_;
};

std::string identity_json(const messenger_crypto::DeviceIdentity& device) {
  return wire_json::to_json(device.public_key());
}

void contact_links(const fs::path& root) {
  SeedFolder seeds(root, "contact_links");
  const auto device = messenger_crypto::DeviceIdentity::create();
  const std::string identity = identity_json(device);
  // The second argument is Cyrillic, three letters in six bytes of UTF-8, so this link is built
  // from more than ASCII. The same link is sealed into the card below.
  const std::string link = messenger_app::invite::build_contact_invite(
      "mb-1f2e", "Аня", base::as_bytes(identity), "https://relay.example:8443");
  seeds.put("invite_v2", link);
  seeds.put("invite_v1", messenger_app::invite::build_contact_invite("mb-1f2e", "", {}, ""));
  messenger_app::invite::InviteAnchor anchor{
      .net = "tavrin-main",
      .relays = {{"r1", "https://a.example", ""}, {"r2", "", "http://b.onion"}},
      .height = 812345};
  // The two hashes get different fill bytes, so a reader or writer that swapped them would give a
  // visibly different result.
  anchor.genesis.fill(0xab);
  anchor.block.fill(0xcd);
  seeds.put("invite_v3", messenger_app::invite::build_contact_invite_v3(
                             "mb-1f2e", "Bo", base::as_bytes(identity), anchor));
  const auto card = messenger_app::card::seal_card(base::as_bytes(link));
  // The spaces and the newline stand outside the link, so this seed also exercises how white space
  // around it is handled.
  seeds.put("card_link", "  " + card.link + "\n");
  seeds.put("card_blob", card.blob);
  seeds.put("typed_code", "abcd efgu");
}

// Builds one backup and writes it at several depths: the export and the binding as JSON, the
// payload that holds both, and that payload sealed. Each JSON text is made once and used twice, so
// the inner seeds match what the outer ones contain.
void backup_file(const fs::path& root) {
  namespace container = messenger_vault::container;
  namespace vaultflow = messenger_app::vaultflow;
  SeedFolder seeds(root, "backup_file");
  // The parentheses matter: std::string(64, 'e') is 64 hex digits, while braces would pick the
  // character list and give the two characters "@e".
  vaultflow::BackupBinding binding{.identity_fingerprint_hex = std::string(64, 'e'),
                                   .compartment_kind = "personal",
                                   .address = "mb-1f2e",
                                   .rotation_hint = 2};
  // The rows refer to each other by id and must be changed together: message m-1 lies in chat-1,
  // which names contact-1, and group g-1 lists the same contact as its member.
  vaultflow::DataExport data;
  data.threads.push_back({"chat-1", "contact-1", "Verified"});
  data.messages.push_back({"m-1", "chat-1", "in", "env-1", "delivered", base::to_bytes("hi"), 60});
  data.contacts.push_back({"contact-1", "Verified", base::to_bytes("{}"), std::nullopt, "mb-9"});
  data.groups.push_back({"g-1", "Friends", "contact-1", 1765000000});
  data.members.push_back({"g-1", "contact-1", "mb-9", "owner"});
  // Only the first four bytes of the PNG signature, not a readable image.
  data.media.push_back({"b-1", "cat.png", "image/png", base::Bytes{0x89, 'P', 'N', 'G'}});
  data.pending_attachments.push_back({"m-2", base::to_bytes("{}")});
  const std::string data_json = wire_json::to_json(data);
  const std::string binding_json = wire_json::to_json(binding);
  container::BackupPayload payload;
  payload.manifest = {1, base::to_bytes(binding_json)};
  payload.app_data = {1, base::to_bytes(data_json)};
  container::BackupMeta meta{.app_id = std::string(vaultflow::kBackupAppId),
                             .binding = "seed",
                             .created_at_ms = 1765000000123};
  // Sealed under the two bytes of "pw", without a terminating zero; a reader needs the same bytes
  // to open it.
  seeds.put("sealed_file", must<base::Bytes>(container::seal(
                               payload, base::as_bytes(std::string_view("pw")), meta)));
  // The payload without its seal, so a changed byte here reaches the body's reader instead of
  // stopping at the seal.
  seeds.put("sealed_body", wire_json::to_json(payload));
  seeds.put("data_export", data_json);
  seeds.put("binding", binding_json);
}

void group_payloads(const fs::path& root) {
  namespace groups = messenger_app::groups;
  SeedFolder seeds(root, "group_payloads");
  const auto device = messenger_crypto::DeviceIdentity::create();
  // Message and distribution below carry this same generation, group, mailbox and signing device,
  // so the two seeds belong together.
  groups::Generation generation{};
  generation.fill(0x42);
  seeds.put("message", groups::signed_group_message_payload("g-1", "mb-1", 7, base::Bytes(40, 0x5c),
                                                            device, generation));
  base::Secret<32> chain_key;
  chain_key.span()[0] = 1;
  seeds.put("distribution",
            groups::signed_group_distribution_plaintext("g-1", "mb-1", chain_key, 3,
                                                        {generation, device.public_key()}, device)
                .view());
  // The ids have to agree: the owner contact-1 is the first member, whose mailbox mb-1 is listed
  // with the key of the device that is also the controller.
  groups::GroupCtrl snapshot{.controller = device.public_key().ed25519_b64,
                             .author_keys = {{"mb-1", {device.public_key()}}},
                             .group_id = "g-1",
                             .name = "Friends",
                             .owner_id = "contact-1",
                             .members = {{"contact-1", "mb-1", "owner"}, {"c-2", "mb-2", "member"}},
                             .epoch = 4};
  seeds.put("snapshot", std::string(groups::kSnapshotTag) + wire_json::to_json(snapshot));
  // Differs from the snapshot only in its tag, the cleared author keys and the proposal flag;
  // epoch 4 and both members carry over.
  groups::GroupCtrl proposal = snapshot;
  proposal.author_keys.clear();
  proposal.proposal = true;
  seeds.put("proposal", std::string(groups::kProposalTag) + wire_json::to_json(proposal));
}

void device_linking(const fs::path& root) {
  namespace pairing = messenger_app::pairing;
  namespace messaging = messenger_app::messaging;
  SeedFolder seeds(root, "device_linking");
  // Started from the fixed secret instead of a random one, because the replies below answer this
  // ceremony's offer and a target can open them only by rebuilding the same key.
  const auto ceremony = pairing::LinkNew::start_with(pairing::PairingKey::from_secret_bytes(
      fuzz_fixture::key_of_hex(fuzz_fixture::kLinkingSecret)));
  const auto donor = messenger_crypto::DeviceIdentity::create();
  messaging::MigrationBundle bundle{.account_kind = "personal",
                                    .prekey_generation = 2,
                                    .identity_pin = base::SecretBytes(base::Bytes(32, 0x21)),
                                    .mailbox_root = base::SecretBytes(base::Bytes(32, 0x22)),
                                    .root_scheme = messaging::kPinnedScalarScheme};
  // The bundle carries the identity of the donor that also certifies the new device, so bundle and
  // certificate agree.
  bundle.crypto_identity_priv = donor.serialize();
  const base::SecretBytes bundle_bytes = messaging::write_migration_bundle(bundle);
  seeds.put("bundle", bundle_bytes.view());
  const std::optional<pairing::BackupKey> backup_key =
      pairing::BackupKey::from(base::Bytes(32, 0x40));
  seeds.put("certified_reply",
            must<pairing::DonorReply>(pairing::old_respond_certified(
                                          donor, bundle_bytes.view(), backup_key, ceremony.offer(),
                                          pairing::kLinkedDeviceScope, 1765000000123))
                .reply);
  seeds.put(
      "plain_reply",
      must<pairing::DonorReply>(pairing::old_respond(bundle_bytes.view(), ceremony.offer())).reply);
  // Has to remain the agreement that the ceremony's fixed secret yields with the donor key;
  // changing one constant alone would leave the backup key wrapped under a secret no target
  // derives.
  const pairing::SharedSecret shared(fuzz_fixture::key_of_hex(fuzz_fixture::kLinkingShared));
  pairing::EnrollmentPayload payload;
  payload.bundle = base::SecretBytes(bundle_bytes.view());
  payload.cert =
      messenger_crypto::DeviceCertificate::issue(donor, ceremony.device().public_key().ed25519_b64,
                                                 pairing::kLinkedDeviceScope, 1765000000123);
  payload.backup = pairing::wrap_backup_key(shared, ceremony.pairing_public(), *backup_key,
                                            pairing::kLinkedBackupEpoch);
  // This payload is assembled by hand and written unsealed, so its reader is reached without
  // opening a reply first.
  seeds.put("opened_payload", wire_json::to_json(payload));
  seeds.put("wrapped_backup_key", wire_json::to_json(*payload.backup));
}

// Wraps one message outwards, from its bytes to a JSON record to a frame and a wrapped blob, and
// writes a seed for each stage, since the target feeds its input to a reader for each of them.
void sealed_envelope(const fs::path& root) {
  namespace wrap = messenger_crypto::envelope_wrap;
  SeedFolder seeds(root, "sealed_envelope");
  fuzz_fixture::OlmPair& pair = fuzz_fixture::olm_pair();
  seeds.put("prekey_text", pair.first.to_json_text());
  seeds.put("prekey_bytes", pair.first.bytes());
  // Encrypting advances a session, so a clone does it and the shared pair stays as built. Alice
  // has already read Bob's answer, which makes this a normal message and not another pre-key one.
  olm::OlmMessage normal = must<olm::OlmMessage>(pair.alice_session.clone().encrypt(
      base::as_bytes(std::string_view("hello")), fuzz_fixture::counting_bytes()));
  seeds.put("normal_bytes", normal.bytes());
  const std::string record = wire_json::to_json(
      messenger_crypto::EncryptedEnvelope{.sealed = base::to_bytes(normal.to_json_text())});
  seeds.put("record", record);
  // write_frame fills a buffer it is given, so the size for this record must be known first.
  const size_t frame_size = must<uint64_t>(messenger_crypto::padding::frame_size(record.size()));
  base::Bytes frame(frame_size);
  messenger_crypto::padding::write_frame(base::as_bytes(record), frame);
  seeds.put("frame", frame);
  // Must match the secret the target builds from the same byte, or the blob no longer unwraps. It
  // holds the bare record, not the frame, because the target passes what it unwraps straight to
  // its record reader.
  std::array<uint8_t, wrap::kKeySize> secret{};
  secret.fill(fuzz_fixture::kEnvelopeSecretByte);
  seeds.put("wrapped",
            must<base::Bytes>(wrap::wrap(wrap::WrapSecret::from_bytes(secret).public_key(),
                                         base::as_bytes(record))));
}

}  // namespace

// Exits with 2 on wrong usage, 1 when a writer refuses its input and 0 at the end. The five calls
// do not depend on each other's order.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_write_seeds <seed folder>\n");
    return 2;
  }
  const fs::path root = argv[1];
  contact_links(root);
  backup_file(root);
  group_payloads(root);
  device_linking(root);
  sealed_envelope(root);
  return 0;
}
