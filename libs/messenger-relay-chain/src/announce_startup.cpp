/*
 * Starts the relay's background work towards the chain and the registry: the descriptor refresh,
 * the relay list mirror and the announcer. Each function returns the thread's handle, or an empty
 * one when its configuration is absent. The caller must keep the handle, since destroying a
 * std::jthread requests a stop and joins it.
 */
#include "messenger_relay_server/announce_startup.h"

#include "messenger_relay_server/announce_settings.h"
#include "messenger_relay_server/announcer.h"
#include "messenger_relay_server/console_lines.h"
#include "messenger_relay_server/descriptor_refresh.h"
#include "messenger_relay_server/env.h"
#include "messenger_relay_server/relay_keys.h"
#include "messenger_relay_server/relay_list_mirror.h"

namespace messenger_relay_server {

std::jthread start_descriptor_refresh(const std::optional<chain_roster::ChainRosterConfig>& chain,
                                      const StoreHandle& store) {
  if (!chain) return {};
  return roster_descriptors::spawn_descriptor_refresh(*chain, chain_roster::tip_refresh_interval(),
                                                      store);
}

std::jthread start_relay_list_mirror(const std::optional<chain_roster::ChainRosterConfig>& chain,
                                     const StoreHandle& store) {
  // The window is set before the mirror thread is spawned, so its first pass already sees it.
  if (chain) relay_list_mirror::set_list_window(chain->unanchored_until);
  auto registry = env_nonempty("TAVRIN_RELAY_REGISTRY_URL");
  uint64_t interval = relay_list_mirror::mirror_interval_from_env();
  // Logged ahead of the registry check, so a start without a registry is reported too.
  detail::note_line(relay_list_mirror::mirror_boot_status(registry, interval));
  if (!registry) return {};
  return relay_list_mirror::spawn_list_mirror(store, *registry, interval);
}

// Returns an error only when the declared transport key cannot be used. A missing identity key or
// a refusal inside spawn_announcer gives an empty thread instead, so the relay can run without
// announcing.
base::Result<std::jthread, std::string> start_announcer(const StoreHandle& store,
                                                        const tls_identity::TransportPlan& plan,
                                                        std::string_view membership_state) {
  uint64_t cap = store->locked([](RelayStore& s) { return s.limits().max_db_bytes; });
  auto settings = announce::settings_from_env(cap);
  auto declared = env_text("TAVRIN_RELAY_TLS_SPKI");
  auto presented = plan.presented_spki();
  // A plan that yields no transport key becomes empty bytes, which announce_gate reads as "the
  // listener presents none".
  base::Bytes presented_spki = presented ? std::move(presented).value() : base::Bytes();
  // A declared key takes precedence over the presented one. A difference between the two is not
  // resolved here; announce_gate refuses it later.
  auto announced = announce::announced_transport_key(
      declared ? std::optional<std::string_view>(*declared) : std::nullopt, presented_spki);
  if (!announced) return base::fail(tls_identity::display(announced.error()));
  settings.tls_spki = std::move(announced).value();
  auto key = relay_identity_keypair(store);
  if (!key) {
    detail::warning_line(
        "Tavrin relay: no relay_identity_v1 key — cannot announce to the registry, so no client "
        "will discover this relay");
    return std::jthread();
  }
  announce::BootState boot;
  // Stated without a test, so this function must be called after the listener is bound.
  boot.bound = true;
  const auto& identity = key->public_key_bytes();
  // Copied out because the key itself is moved into spawn_announcer below.
  boot.presented_identity = base::Bytes(identity.begin(), identity.end());
  boot.presented_spki = std::move(presented_spki);
  return announce::spawn_announcer(std::move(*key), std::move(settings), membership_state, boot,
                                   store);
}

}  // namespace messenger_relay_server
