// Preparing one layer's registration for payment: the signed document the layer publishes
// (the open bundle or the private request card), the TREG record that commits to it, and the
// hand-off record that the payment side pays. Pure functions; plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "core_crypto/signatures.h"
#include "messenger_registration/record.h"

namespace messenger_registration::handoff {

// Records longer than this are no registration (a signed tombstone is allowed its 135).
inline constexpr size_t kMaxRecordSize = 80;
inline constexpr size_t kMaxSignedTombstoneSize = 135;

struct RegistrationIntent {
  std::string layer;   // "open" or "private"
  base::Bytes record;  // the encoded TREG record
  std::string network;
  std::string description;
  uint64_t price_atoms = 0;
  uint16_t version = 1;

  // Nothing when the encoded record is over its bound.
  static std::optional<RegistrationIntent> make(const record::OnchainRecord& record,
                                                std::string_view layer, uint64_t price_atoms,
                                                std::string_view network,
                                                std::string_view description);
  bool operator==(const RegistrationIntent&) const = default;
};

}  // namespace messenger_registration::handoff

namespace messenger_registration::flow {

struct OpenPrepared {
  handoff::RegistrationIntent intent;
  record::OpenBundle bundle;  // signed
  record::OnchainRecord record;
};

struct PrivateCardPrepared {
  handoff::RegistrationIntent intent;
  record::RequestCard card;      // signed
  record::OnchainRecord record;  // with the card hash
};

// The open layer (version 1, layer 0), without a wallet binding, as "Register Open Layer".
std::optional<OpenPrepared> prepare_open(const core_crypto::signatures::KeyPair& identity,
                                         base::ByteView salt, base::ByteView prekey_bundle,
                                         base::ByteView relay_descriptor, uint64_t price_atoms,
                                         std::string_view network);

// The private layer (version 1, layer 1) with its card, as "Register Private Layer".
std::optional<PrivateCardPrepared> prepare_private_card(
    const core_crypto::signatures::KeyPair& identity, base::ByteView salt, uint64_t price_atoms,
    std::string_view network, base::ByteView request_mailbox, base::ByteView request_prekey);

}  // namespace messenger_registration::flow
