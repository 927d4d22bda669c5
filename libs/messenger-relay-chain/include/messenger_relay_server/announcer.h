// The relay's announcement to the registry: the start-up's status line, the gate that holds
// announcing back while the running listener does not present the identity and transport key
// that would be announced, the registry's HTTP client, and the one background task whose cycles
// look up the registry's copy of this relay's descriptor, prepare the descriptor to publish and
// post it, waiting the announce interval after success and a jittered back-off after a failure.
// The task holds the store lock only while it prepares, never across a request; an Announcer is
// driven by one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "base/bytes.h"
#include "base/result.h"
#include "core_crypto/signatures.h"
#include "http/client.h"
#include "messenger_registration/descriptor.h"
#include "messenger_relay_server/announce_settings.h"
#include "messenger_relay_server/shared_store.h"
#include "messenger_relay_server/tls_identity.h"

namespace messenger_relay_server::announce {

using messenger_registration::descriptor::SignedRelayDescriptor;

inline constexpr uint64_t kLookupBodyLimit = 65536;
inline constexpr uint64_t kAnnounceBodyLimit = 4096;
inline constexpr std::chrono::milliseconds kMaxWait{600000};

// What the running listener presents, as start-up found it.
struct BootState {
  bool bound = false;
  std::optional<base::Bytes> presented_identity;  // the relay identity key it serves
  base::Bytes presented_spki;                      // DER SubjectPublicKeyInfo; empty: none
};

struct AnnounceRefusal {
  enum class Kind : uint8_t {
    ListenerNotBound,
    ListenerWithoutIdentity,
    IdentityMismatch,      // announced, presented
    TransportKeyAbsent,    // announced
    TransportKeyMismatch,  // announced, presented
  };
  Kind kind;
  std::string announced;  // lower-case hex
  std::string presented;
  bool operator==(const AnnounceRefusal&) const = default;
};

std::string display(const AnnounceRefusal& refusal);

// The trimmed declaration (TAVRIN_RELAY_TLS_SPKI) when it is not blank, else the presented key.
base::Result<base::Bytes, tls_identity::TransportKeyError> announced_transport_key(
    std::optional<std::string_view> declared, base::ByteView presented);

// The start-up's line about announcing, without the newline.
std::string announce_boot_status(const AnnounceSettings& settings, std::string_view membership);

std::optional<AnnounceRefusal> announce_gate(const BootState& boot, base::ByteView identity,
                                             base::ByteView announced_spki);

// A client with a 15-second time-out per request trusting the public roots and, when
// TAVRIN_TLS_CA_FILE names a file, its certificates; or "registry CA: …" / the client's error.
base::Result<http::Client, std::string> registry_client(const AnnounceSettings& settings);

// From the first Retry-After value: seconds, or an HTTP date after `now`; at most 600 s.
std::optional<std::chrono::milliseconds> retry_after_delay(
    std::span<const std::string_view> values, std::chrono::system_clock::time_point now);

// The wait after a failed cycle: a uniform jitter in 0..=min(5 s × 2^min(n, 7), 600 s) drawn
// from `random`, plus the registry's Retry-After, cut to 600 s.
std::chrono::milliseconds failure_wait(uint32_t failures_before, uint64_t random,
                                       std::optional<std::chrono::milliseconds> retry_after);

// One announcing task's state between cycles.
class Announcer {
 public:
  struct Cycle {
    bool accepted = false;
    std::string body;                    // the registry's answer when accepted
    std::optional<AnnounceError> error;  // why not
    std::chrono::milliseconds wait{0};   // before the next cycle
  };

  Announcer(core_crypto::signatures::KeyPair key, AnnounceSettings settings, StoreHandle store,
            http::Client client);

  // One cycle with its status line; never fails.
  Cycle cycle(std::stop_token stop = {});
  const std::optional<SignedRelayDescriptor>& prepared() const { return prepared_; }
  uint32_t failures() const { return failures_; }

 private:
  AnnounceResult<std::optional<SignedRelayDescriptor>> registry_descriptor(std::stop_token stop);
  AnnounceResult<void> refresh(std::stop_token stop);
  AnnounceResult<std::string> announce_once(const SignedRelayDescriptor& descriptor,
                                            std::stop_token stop);

  core_crypto::signatures::KeyPair key_;
  AnnounceSettings settings_;
  StoreHandle store_;
  http::Client client_;
  std::string base_;
  std::optional<SignedRelayDescriptor> prepared_;
  uint32_t failures_ = 0;
};

// Writes the status line, runs the gate and, with a registry configured and content and client
// in order, starts the task and sets ANNOUNCE_ENABLED; otherwise the thread answered is empty.
// The task ends when its stop is requested, an announcement in flight included.
std::jthread spawn_announcer(core_crypto::signatures::KeyPair key, AnnounceSettings settings,
                     std::string_view membership, const BootState& boot, StoreHandle store);

}  // namespace messenger_relay_server::announce
