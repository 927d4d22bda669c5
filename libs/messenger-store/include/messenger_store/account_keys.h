// The keys of the profile store's entries about the account itself, each kept once per
// profile: its identity, its registration on the chain and the relays the chain names for it.
// Every reader and writer names these constants, so that profiles already saved keep reading
// as they were written. Plain constants; any thread.
#pragma once

#include <string_view>

namespace messenger_store {

// The 32-byte seed every key of the account is derived from.
inline constexpr std::string_view kIdentitySeedKey = "identity_seed";
// "open" or "private": the layer of the chain the account was made for.
inline constexpr std::string_view kAccountKindKey = "account_kind";
inline constexpr std::string_view kBlindingKeyKey = "blinding_key";
// How many times the identity was rotated: the generation its current keys come from.
inline constexpr std::string_view kIdentityGenerationKey = "identity_generation";
// The account mailbox contacts reach this identity at.
inline constexpr std::string_view kOwnMailboxKey = "my_mailbox";
// The prekey bundle this identity last published.
inline constexpr std::string_view kMyPrekeyPublicationKey = "my_prekey_publication";
// The owner tokens of the account mailbox and of its request mailbox.
inline constexpr std::string_view kOwnerTokenKey = "owner_token";
inline constexpr std::string_view kRequestOwnerTokenKey = "request_owner_token";
// The account's own device list, as JSON.
inline constexpr std::string_view kDeviceListKey = "device_list_v1";

// The seed of the wallet that pays for registrations.
inline constexpr std::string_view kPaymentSeedKey = "reg_payment_seed";
// The derivation scheme of the compartment roots and the mode tag of the root's derivation.
inline constexpr std::string_view kCompartmentSchemeKey = "reg_compartment_scheme";
inline constexpr std::string_view kRootKdfModeKey = "reg_root_kdf_mode";
inline constexpr std::string_view kCompartmentRootV2Key = "reg_compartment_root_v2";
inline constexpr std::string_view kCompartmentPinKey = "reg_compartment_pin_v1";
// The salts and expected commitments of the two layers' registrations.
inline constexpr std::string_view kOpenSaltKey = "reg_salt_open";
inline constexpr std::string_view kPrivateSaltKey = "reg_salt_private";
inline constexpr std::string_view kExpectedOpenCommitmentKey = "reg_expected_commitment_open";
inline constexpr std::string_view kExpectedPrivateCommitmentKey = "reg_expected_commitment_private";
// The number of the registration's latest rotation.
inline constexpr std::string_view kRotationIndexKey = "reg_rotation_index";

// The relays' swarm as the proven chain last named it.
inline constexpr std::string_view kChainSwarmKey = "relay_swarm_from_chain_v1";

}  // namespace messenger_store
