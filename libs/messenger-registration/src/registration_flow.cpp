/*
 * Prepares a registration for payment without submitting anything: it builds and signs the
 * off-chain document, derives the on-chain record from it and wraps the encoded record in an
 * intent. Both flows return document, record and intent together, since the document must later
 * bind to that same record. Nothing is returned when the record exceeds the intent's size limit.
 */
#include "messenger_registration/registration_flow.h"

#include "messenger_registration/commitment.h"
#include "messenger_registration/registration.h"

namespace messenger_registration {

namespace {

// Goes into both the document and the commitment. verify_and_bind recomputes the commitment from
// the document's own version and layer, so the two uses must stay equal.
constexpr uint16_t kDocumentVersion = 1;
constexpr uint8_t kOpenLayer = 0;
constexpr uint8_t kPrivateLayer = 1;

// Gives the documents their own bytes, so the caller's buffers need not outlive the call.
base::Bytes copy(base::ByteView bytes) { return base::Bytes(bytes.begin(), bytes.end()); }

}  // namespace

std::optional<handoff::RegistrationIntent> handoff::RegistrationIntent::make(
    const record::OnchainRecord& record, std::string_view layer, uint64_t price_atoms,
    std::string_view network, std::string_view description) {
  auto bytes = record.encode();
  bool signed_tombstone =
      std::holds_alternative<record::OnchainRecord::SignedTombstone>(record.value);
  // A signed tombstone also carries a key and a signature, so it is measured against its own
  // limit.
  if (bytes.size() > (signed_tombstone ? kMaxSignedTombstoneSize : kMaxRecordSize)) {
    return std::nullopt;
  }
  return RegistrationIntent{std::string(layer),       std::move(bytes), std::string(network),
                            std::string(description), price_atoms,      1};
}

std::optional<flow::OpenPrepared> flow::prepare_open(
    const core_crypto::signatures::KeyPair& identity, base::ByteView salt,
    base::ByteView prekey_bundle, base::ByteView relay_descriptor, uint64_t price_atoms,
    std::string_view network) {
  const auto& key = identity.public_key_bytes();
  record::OpenBundle bundle{
      kDocumentVersion,       kOpenLayer,   copy(key), copy(salt), copy(prekey_bundle),
      copy(relay_descriptor), std::nullopt, {}};
  // Signing comes before bundle_hash, so that the hash in the record is taken from the finished
  // document.
  bundle.sign(identity);
  record::OnchainRecord onchain{record::OnchainRecord::Open{
      record::identity_commitment(key, salt, kDocumentVersion, kOpenLayer), bundle.bundle_hash()}};
  auto intent = handoff::RegistrationIntent::make(onchain, layer_name(Layer::Open), price_atoms,
                                                  network, "Register Open Layer");
  if (!intent) return std::nullopt;
  return OpenPrepared{std::move(*intent), std::move(bundle), std::move(onchain)};
}

std::optional<flow::PrivateCardPrepared> flow::prepare_private_card(
    const core_crypto::signatures::KeyPair& identity, base::ByteView salt, uint64_t price_atoms,
    std::string_view network, base::ByteView request_mailbox, base::ByteView request_prekey) {
  const auto& key = identity.public_key_bytes();
  record::RequestCard card{kDocumentVersion,      kPrivateLayer,        copy(key), copy(salt),
                           copy(request_mailbox), copy(request_prekey), {}};
  card.sign(identity);
  // The card hash is set here, which makes this the 72-byte private form that
  // RequestCard::verify_and_bind can match.
  record::OnchainRecord onchain{record::OnchainRecord::Private{
      record::identity_commitment(key, salt, kDocumentVersion, kPrivateLayer), card.card_hash()}};
  auto intent = handoff::RegistrationIntent::make(onchain, layer_name(Layer::Private), price_atoms,
                                                  network, "Register Private Layer");
  if (!intent) return std::nullopt;
  return PrivateCardPrepared{std::move(*intent), std::move(card), std::move(onchain)};
}

}  // namespace messenger_registration
