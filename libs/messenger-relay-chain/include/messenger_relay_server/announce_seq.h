// The relay's own signed descriptor as it keeps it in the store: the saved descriptor with a
// sequence number that never goes down (reserved inside an immediate transaction before the
// descriptor is published), a short history of the descriptors it has held, the anchor hash the
// chain's roster records for it, and the checks that every descriptor read back (from the store
// or from the registry) passes against the relay's own identity key. Every function runs on the
// caller's thread under the store lock its caller holds.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "core_crypto/signatures.h"
#include "messenger_registration/descriptor.h"
#include "messenger_relay_server/announce_settings.h"
#include "messenger_relay_store/relay_store.h"

namespace messenger_relay_server::announce_seq {

using announce::AnnounceResult;
using announce::AnnounceSettings;
using core_crypto::signatures::KeyPair;
using messenger_registration::descriptor::Hash32;
using messenger_registration::descriptor::SignedRelayDescriptor;
using messenger_relay_store::RelayStore;

inline constexpr std::string_view kSavedKey = "relay_announcement_v1";
inline constexpr std::string_view kHistoryKey = "relay_announcement_history_v1";
inline constexpr std::string_view kBoundaryAnchorKey = "relay_boundary_anchor_v1";
inline constexpr size_t kHistoryLimit = 16;

// The descriptor when it is this relay's (its key, its self-signature), else a State error.
AnnounceResult<SignedRelayDescriptor> validated_descriptor(SignedRelayDescriptor descriptor,
                                                           const KeyPair& key);
AnnounceResult<SignedRelayDescriptor> validated(base::ByteView bytes, const KeyPair& key);

// The saved descriptor, checked; none when nothing is saved.
AnnounceResult<std::optional<SignedRelayDescriptor>> saved_descriptor(RelayStore& store,
                                                                      const KeyPair& key);

// The history, oldest first; empty on any read or parse fault.
std::vector<SignedRelayDescriptor> descriptor_history(RelayStore& store);
// Appends the descriptor unless one with its anchor hash is there, keeping the newest 16.
AnnounceResult<void> keep_in_history(RelayStore& store, const SignedRelayDescriptor& descriptor);
// The history, then the saved descriptor when it parses (signatures not checked).
std::vector<SignedRelayDescriptor> held_descriptors(RelayStore& store);
bool holds_descriptor(RelayStore& store, const Hash32& anchor_hash);

// Records the chain's anchor hash for this relay (none: an empty value); nothing is written
// when the stored value is already that.
AnnounceResult<void> note_boundary_anchor(RelayStore& store, const std::optional<Hash32>& anchor);
// Whether the stored value is already what note_boundary_anchor would write; false when it
// cannot be read. Reads only.
bool boundary_anchor_recorded(RelayStore& store, const std::optional<Hash32>& anchor);
// The first held descriptor with the recorded anchor hash that is valid for this relay.
std::optional<SignedRelayDescriptor> anchored_descriptor(RelayStore& store, const KeyPair& key);

// The registry's copy of this relay's descriptor: none for a version below 30 (told once per
// process on standard error), else it must be valid for this relay.
AnnounceResult<std::optional<SignedRelayDescriptor>> registry_descriptor_from_bytes(
    base::ByteView bytes, const KeyPair& key);

// The saved descriptor; without one, "announcement has not been prepared yet" when a registry
// is configured, else a descriptor signed from the settings as they stand (kept in the
// history, not saved).
AnnounceResult<SignedRelayDescriptor> latest_descriptor(RelayStore& store, const KeyPair& key,
                                                        const AnnounceSettings& settings);

// The descriptor to publish for the settings (validity height resolved), with the registry's
// copy as floor: the saved one or the registry's when it still fits, else a new one numbered
// one above both; saved before it is returned.
AnnounceResult<SignedRelayDescriptor> prepare_descriptor(
    RelayStore& store, const KeyPair& key, const AnnounceSettings& settings,
    const std::optional<SignedRelayDescriptor>& floor);

}  // namespace messenger_relay_server::announce_seq
