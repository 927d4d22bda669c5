/*
 * Decides which signed descriptor the relay publishes under which sequence number, and keeps that
 * choice, a bounded history of earlier descriptors and the boundary anchor as meta values in the
 * relay store. prepare_descriptor is the main path: it moves the saved descriptor into the
 * history, then lets choose weigh it against the registry's copy inside one store transaction and
 * saves the result before returning it. Bytes from the saved key or the registry pass through
 * parsing and then an identity and signature check before they can influence a sequence number.
 * The lookups by anchor hash search the history and the saved descriptor together.
 */
#include "messenger_relay_server/announce_seq.h"

#include <algorithm>
#include <atomic>
#include <string>

#include "json/codec.h"
#include "messenger_relay_server/console_lines.h"

namespace messenger_relay_server::announce_seq {

namespace {

using announce::AnnounceError;
using messenger_registration::descriptor::kDescriptorVersion;
using messenger_relay_store::RelayError;

AnnounceError state_error(std::string_view what, RelayError error) {
  return AnnounceError::state(std::string(what) + ": " +
                              std::string(messenger_relay_store::variant_name(error)));
}

// Checks the JSON shape alone. A caller that needs the identity and signature checked must go on
// to valid_for or validated_descriptor.
std::optional<SignedRelayDescriptor> parse_descriptor(base::ByteView bytes) {
  auto parsed = wire_json::from_json<SignedRelayDescriptor>(bytes);
  if (!parsed) return std::nullopt;
  return std::move(parsed).value();
}

// The key comparison comes first, so verify() runs only for a descriptor that names this relay's
// own key.
bool valid_for(const SignedRelayDescriptor& d, const KeyPair& key) {
  const auto& public_key = key.public_key_bytes();
  return std::ranges::equal(d.descriptor.relay_pubkey, public_key) && d.verify();
}

// Same record, version 30, the settings' validity height and next transport key.
bool fits(const SignedRelayDescriptor& x, const announce::RelayDescriptor& content,
          const AnnounceSettings& settings) {
  // The sequence number and signature are left out on purpose: choose asks whether an existing
  // descriptor still says the right thing, and compares the numbers itself.
  return x.descriptor == content && x.version == kDescriptorVersion &&
         x.valid_until_height == settings.issuance.valid_until_height &&
         x.tls_spki_next == settings.issuance.tls_spki_next;
}

// Does not compare seq, so it is meaningful only for two descriptors already known to share one,
// as in both uses in choose.
bool identical(const SignedRelayDescriptor& a, const SignedRelayDescriptor& b) {
  return a.descriptor == b.descriptor && a.version == kDescriptorVersion &&
         b.version == kDescriptorVersion && a.valid_until_height == b.valid_until_height &&
         a.tls_spki_next == b.tls_spki_next && a.sig == b.sig;
}

AnnounceResult<SignedRelayDescriptor> sign(const KeyPair& key, const AnnounceSettings& settings) {
  auto content = TRY(announce::descriptor_content(key, settings));
  auto signed_descriptor =
      SignedRelayDescriptor::sign_with(std::move(content), settings.issuance, key);
  if (!signed_descriptor) {
    AnnounceError error{AnnounceError::Kind::Sign};
    error.sign = signed_descriptor.error();
    return base::fail(std::move(error));
  }
  return std::move(signed_descriptor).value();
}

// One fixed error for store failures during the reservation; the store's own error code is not
// passed on.
AnnounceError reserve_error() {
  return state_error("reserve descriptor before publication", RelayError::Internal);
}

// What prepare_descriptor chooses inside its transaction.
AnnounceResult<SignedRelayDescriptor> choose(RelayStore& store, const KeyPair& key,
                                             const AnnounceSettings& settings,
                                             const std::optional<SignedRelayDescriptor>& floor) {
  // Must run inside the caller's batch, since the sequence number derived below is reserved only
  // while the write lock is held. A saved value that fails validation ends the choice with an
  // error; counting it as absent could restart the numbering below a number already published.
  auto stored = store.get_meta(kSavedKey);
  if (!stored) return base::fail(reserve_error());
  std::optional<SignedRelayDescriptor> current;
  if (*stored) current = TRY(validated(**stored, key));
  auto content = TRY(announce::descriptor_content(key, settings));
  // The highest number known to either side. With saved 7 and registry 9 the base is 9 and a new
  // descriptor gets 10; with neither present the base is 0 and the first descriptor gets 1.
  uint64_t base = std::max(current ? current->seq : 0, floor ? floor->seq : 0);

  // The registry's copy is reused when it is at least as new as the saved one and still fits the
  // settings, so an unchanged relay does not use up a number. If both carry number 5 but differ,
  // for example in signature, neither this branch nor the next returns, and a descriptor numbered
  // 6 is signed to replace both.
  if (floor && (!current || floor->seq >= current->seq) && fits(*floor, content, settings)) {
    if (!current || current->seq != floor->seq || identical(*current, *floor)) return *floor;
  }
  // The saved copy is reused only when the registry has nothing newer. This covers a descriptor
  // that was reserved but has not reached the registry yet.
  if (current && current->seq == base && fits(*current, content, settings)) {
    if (!floor || floor->seq != current->seq || identical(*floor, *current)) return *current;
  }
  // Adding one to the maximum would wrap to 0 and place the new descriptor behind all earlier
  // ones.
  if (base == UINT64_MAX) return base::fail(AnnounceError::state("descriptor sequence exhausted"));
  AnnounceSettings next = settings;
  next.issuance.seq = base + 1;
  return sign(key, next);
}

}  // namespace

AnnounceResult<SignedRelayDescriptor> validated_descriptor(SignedRelayDescriptor descriptor,
                                                           const KeyPair& key) {
  if (!valid_for(descriptor, key)) {
    return base::fail(
        AnnounceError::state("saved/registry descriptor has a wrong identity or signature"));
  }
  return descriptor;
}

AnnounceResult<SignedRelayDescriptor> validated(base::ByteView bytes, const KeyPair& key) {
  auto parsed = parse_descriptor(bytes);
  if (!parsed) return base::fail(AnnounceError::state("invalid saved/registry descriptor JSON"));
  return validated_descriptor(std::move(*parsed), key);
}

// An absent key gives an empty optional, while a failed read or a value that does not validate
// gives an error, so callers can tell "nothing saved yet" from "cannot tell".
AnnounceResult<std::optional<SignedRelayDescriptor>> saved_descriptor(RelayStore& store,
                                                                      const KeyPair& key) {
  auto stored = store.get_meta(kSavedKey);
  if (!stored) return base::fail(state_error("read descriptor state", stored.error()));
  if (!*stored) return std::optional<SignedRelayDescriptor>();
  return std::optional<SignedRelayDescriptor>(TRY(validated(**stored, key)));
}

// A failed read, an absent key and a value that does not parse all come back as an empty history.
// Entries are not checked against the relay's key here; anchored_descriptor does that for the one
// it returns.
std::vector<SignedRelayDescriptor> descriptor_history(RelayStore& store) {
  auto stored = store.get_meta(kHistoryKey);
  if (!stored || !*stored) return {};
  auto parsed = wire_json::from_json<std::vector<SignedRelayDescriptor>>(base::ByteView(**stored));
  if (!parsed) return {};
  return std::move(parsed).value();
}

// Entries are unique by anchor hash, so keeping the same descriptor again writes nothing.
AnnounceResult<void> keep_in_history(RelayStore& store, const SignedRelayDescriptor& descriptor) {
  auto history = descriptor_history(store);
  auto hash = descriptor.anchor_hash();
  if (std::ranges::any_of(history, [&](const auto& d) { return d.anchor_hash() == hash; })) {
    return base::ok();
  }
  history.push_back(descriptor);
  if (history.size() > kHistoryLimit) {
    // New entries go to the back, so this drops the oldest and keeps the last kHistoryLimit.
    history.erase(history.begin(), history.end() - kHistoryLimit);
  }
  auto written = store.put_meta(kHistoryKey, base::as_bytes(wire_json::to_json(history)));
  if (!written) return base::fail(state_error("write descriptor history", written.error()));
  return base::ok();
}

// The saved descriptor comes last and may also be in the history, so the result can hold it twice;
// the searches below stop at the first match and are not affected.
std::vector<SignedRelayDescriptor> held_descriptors(RelayStore& store) {
  auto held = descriptor_history(store);
  if (auto stored = store.get_meta(kSavedKey); stored && *stored) {
    if (auto saved = parse_descriptor(**stored)) held.push_back(std::move(*saved));
  }
  return held;
}

bool holds_descriptor(RelayStore& store, const Hash32& anchor_hash) {
  return std::ranges::any_of(held_descriptors(store),
                             [&](const auto& d) { return d.anchor_hash() == anchor_hash; });
}

namespace {

// No anchor is stored as an empty value. Readers also map an absent key to empty bytes, so "never
// noted" and "noted as none" compare equal.
base::Bytes boundary_value(const std::optional<Hash32>& anchor) {
  return anchor ? base::Bytes(anchor->begin(), anchor->end()) : base::Bytes();
}

}  // namespace

// A store that cannot be read counts as not recorded. With no anchor given, an absent key already
// counts as recorded.
bool boundary_anchor_recorded(RelayStore& store, const std::optional<Hash32>& anchor) {
  auto stored = store.get_meta(kBoundaryAnchorKey);
  return stored && stored->value_or(base::Bytes()) == boundary_value(anchor);
}

AnnounceResult<void> note_boundary_anchor(RelayStore& store, const std::optional<Hash32>& anchor) {
  auto stored = store.get_meta(kBoundaryAnchorKey);
  if (!stored) return base::fail(state_error("read boundary anchor", stored.error()));
  base::Bytes wanted = boundary_value(anchor);
  // Skips the write when the stored value already matches, so repeated notes of one anchor cost a
  // read.
  if (stored->value_or(base::Bytes()) == wanted) return base::ok();
  auto written = store.put_meta(kBoundaryAnchorKey, wanted);
  if (!written) return base::fail(state_error("write boundary anchor", written.error()));
  return base::ok();
}

std::optional<SignedRelayDescriptor> anchored_descriptor(RelayStore& store, const KeyPair& key) {
  auto stored = store.get_meta(kBoundaryAnchorKey);
  // The size test also covers the empty value that stands for no anchor, and keeps the fixed
  // 32-byte copy below within the stored bytes.
  if (!stored || !*stored || (*stored)->size() != 32) return std::nullopt;
  Hash32 anchor;
  std::copy_n((*stored)->begin(), 32, anchor.begin());
  for (auto& d : held_descriptors(store)) {
    if (d.anchor_hash() == anchor && valid_for(d, key)) return std::move(d);
  }
  return std::nullopt;
}

AnnounceResult<std::optional<SignedRelayDescriptor>> registry_descriptor_from_bytes(
    base::ByteView bytes, const KeyPair& key) {
  auto parsed = parse_descriptor(bytes);
  if (!parsed) return base::fail(AnnounceError::state("invalid saved/registry descriptor JSON"));
  // The version is tested before identity and signature, so a legacy copy counts as no registry
  // descriptor instead of failing the announcement. The atomic exchange limits the warning to one
  // per process, however often the lookup repeats.
  if (parsed->version < kDescriptorVersion) {
    static std::atomic<bool> warned{false};
    if (!warned.exchange(true)) {
      std::string line = "relay announce: ignoring legacy registry descriptor (version " +
                         std::to_string(parsed->version) + " < " +
                         std::to_string(kDescriptorVersion) + "); preparing a fresh announcement";
      detail::warning_line(line);
    }
    return std::optional<SignedRelayDescriptor>();
  }
  return std::optional<SignedRelayDescriptor>(TRY(validated_descriptor(std::move(*parsed), key)));
}

AnnounceResult<SignedRelayDescriptor> latest_descriptor(RelayStore& store, const KeyPair& key,
                                                        const AnnounceSettings& settings) {
  // A saved descriptor wins. Without one, a relay that has a registry must wait for
  // prepare_descriptor, because only that path takes the registry's sequence number into account.
  // A relay without a registry signs one from the settings as given; it goes to the history and
  // not under kSavedKey, so a later call signs again.
  if (auto saved = TRY(saved_descriptor(store, key))) return std::move(*saved);
  if (settings.registry_url) {
    return base::fail(AnnounceError::state("announcement has not been prepared yet"));
  }
  auto fresh = TRY(sign(key, settings));
  TRY(keep_in_history(store, fresh));
  return fresh;
}

AnnounceResult<SignedRelayDescriptor> prepare_descriptor(
    RelayStore& store, const KeyPair& key, const AnnounceSettings& settings,
    const std::optional<SignedRelayDescriptor>& floor) {
  // The old descriptor enters the history before the batch can overwrite kSavedKey; otherwise an
  // anchor that commits to it could no longer be matched. A failed read is passed over here
  // because choose reads the same key again and reports it.
  if (auto saved = saved_descriptor(store, key); saved && *saved) {
    TRY(keep_in_history(store, **saved));
  }
  // The store's batch is one BEGIN IMMEDIATE transaction: the write lock is taken before the
  // current descriptor is read, so the sequence number is reserved before it is published.
  if (!store.begin_batch()) return base::fail(reserve_error());
  auto chosen = choose(store, key, settings, floor);
  // Each failure before the commit abandons the batch, which would otherwise stay open on the
  // shared store.
  if (!chosen) {
    store.abandon_batch();
    return chosen;
  }
  if (!store.put_meta(kSavedKey, base::as_bytes(wire_json::to_json(*chosen)))) {
    store.abandon_batch();
    return base::fail(reserve_error());
  }
  // The descriptor is handed out only after the commit, so a number reaches the registry only once
  // it is stored.
  if (!store.commit_batch()) return base::fail(reserve_error());
  return chosen;
}

}  // namespace messenger_relay_server::announce_seq
