// The interface's commands that decide where a profile learns its relays from: lan_configure (a
// registry, root key, CA file and network entered by hand), lan_bootstrap_defaults (the shipped
// defaults read again), and the synchronous lan_get_config, lan_reset and lan_chain_note. The
// asynchronous two run in the network command frame and hold the AppState lock for their whole
// body, the standby identities' refreshes and the sync included.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app_lib/app_handle.h"
#include "app_lib/app_state.h"
#include "app_lib/lan/lan_config.h"
#include "base/result.h"
#include "json/codec.h"

namespace app_lib {

// The canonical network label and the other one the same network is known by.
struct ChainNote {
  static constexpr std::string_view kJsonName = "ChainNote";
  std::string canon;
  std::string synonym;

  template <class V>
  void fields(V& v) {
    v("canon", canon);
    v("synonym", synonym);
  }
  bool operator==(const ChainNote&) const = default;
};

// A CA path that names no readable file of PEM certificates.
inline constexpr std::string_view kCaFileNotCertificates =
    "CA-файл не найден или не содержит PEM-сертификатов";

struct LanConfigRequest {
  std::string registry_url;
  std::string root_pubkey_hex;
  std::string ca_path;
  std::string network;
  std::optional<std::string> password;
};

// The body, with the lock held: a CA path must name a file of PEM certificates (else
// kCaFileNotCertificates, nothing changed); a changed pinned root key (trimmed, ASCII case ignored) needs
// the payment password, else the re-pin refusal; the active identity configured (its refusal
// is the answer), then every open standby identity configured and refreshed, failures ignored.
base::Result<void, std::string> lan_configure_locked(Backend& backend,
                                                     const LanConfigRequest& request);
// The body, with the lock held: the open standby identities take the shipped defaults by force
// (refreshed when they applied), then the active one: "no-defaults", "applied · <sync outcome>",
// or the reader's refusal as the error.
base::Result<std::string, std::string> lan_bootstrap_defaults_locked(Backend& backend);

// The commands.
base::Result<void, std::string> lan_configure(const AppHandle& app, const std::string& registry_url,
                                              const std::string& root_pubkey_hex,
                                              const std::string& ca_path,
                                              const std::string& network,
                                              const std::optional<std::string>& password);
base::Result<std::string, std::string> lan_bootstrap_defaults(const AppHandle& app);
base::Result<lan::LanConfig, std::string> lan_get_config(AppState& state);
base::Result<void, std::string> lan_reset(AppState& state);
std::optional<ChainNote> lan_chain_note(AppState& state, const std::string& chain);

}  // namespace app_lib
