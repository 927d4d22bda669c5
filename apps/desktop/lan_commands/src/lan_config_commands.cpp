#include "app_lib/lan_commands/lan_config_commands.h"

#include "app_lib/lan/lan_defaults.h"
#include "app_lib/lan/mailbox_exchange.h"
#include "app_lib/lan/refresh_hooks.h"
#include "app_lib/lan_commands/network_command.h"
#include "app_lib/payment_password.h"
#include "app_lib/swarm_setup/root_repin.h"
#include "base/file_io.h"
#include "base/utf8.h"
#include "http/client.h"

namespace app_lib {
namespace {

// A CA file is no larger than a bundle of the system's roots.
constexpr uint64_t kLargestCaFile = 4 * 1024 * 1024;

// The CA file the page names must hold PEM certificates, so that a text file (or a key, or
// anything else readable) is never taken for the registry's roots.
base::Result<void, std::string> checked_ca_file(std::string_view ca_path) {
  std::string_view path = base::trim(ca_path);
  if (path.empty()) return base::ok();
  if (path.find('\0') != std::string_view::npos)
    return base::fail(std::string(kCaFileNotCertificates));
  auto content = base::read_file(std::string(path), kLargestCaFile);
  if (!content || !http::is_pem_certificate(base::as_text(*content)))
    return base::fail(std::string(kCaFileNotCertificates));
  return base::ok();
}

}  // namespace

base::Result<void, std::string> lan_configure_locked(Backend& backend,
                                                     const LanConfigRequest& request) {
  TRY(require_unlocked(backend));
  TRY(checked_ca_file(request.ca_path));
  const std::optional<std::string> current = lan::current_root_hex(backend.face(), *backend.db);
  // The password is looked at only when the pinned key would change.
  bool reauthenticated = false;
  if (current &&
      base::ascii_lower(*current) != base::ascii_lower(base::trim(request.root_pubkey_hex))) {
    reauthenticated = verify_payment_password(backend, request.password).has_value();
  }
  if (auto refused = root_repin_ok(current, request.root_pubkey_hex, reauthenticated))
    return base::fail(std::move(*refused));
  TRY(lan::configure(backend.face(), *backend.db, request.registry_url, request.root_pubkey_hex,
                     request.ca_path, request.network));
  for (auto& session : backend.standby) {
    if (!session.db) continue;
    (void)lan::configure(backend.face(), *session.db, request.registry_url, request.root_pubkey_hex,
                         request.ca_path, request.network);
    (void)lan::apply_ca_and_refresh_on_unlock(backend.face(), *session.db, backend.onion_proxy());
  }
  return base::ok();
}

base::Result<std::string, std::string> lan_bootstrap_defaults_locked(Backend& backend) {
  TRY(require_unlocked(backend));
  using Kind = lan::LanBootstrapOutcome::Kind;
  for (auto& session : backend.standby) {
    if (!session.db) continue;
    if (lan::bootstrap_from_defaults_forced(backend.face(), *session.db, backend.config_dirs)
            .kind == Kind::Configured)
      (void)lan::apply_ca_and_refresh_on_unlock(backend.face(), *session.db, backend.onion_proxy());
  }
  const auto outcome =
      lan::bootstrap_from_defaults_forced(backend.face(), *backend.db, backend.config_dirs);
  switch (outcome.kind) {
    case Kind::NoDefaults:
      return std::string("no-defaults");
    case Kind::Configured:
      return "applied · " + lan::sync(backend.face(), *backend.db, backend.onion_proxy());
    case Kind::Rejected:
      return base::fail(outcome.reason);
    case Kind::NoAnchors:
      return std::string("anchors-required");
    case Kind::AlreadyConfigured:
      return std::string("already-configured");
  }
  return std::string("no-defaults");
}

base::Result<void, std::string> lan_configure(const AppHandle& app, const std::string& registry_url,
                                              const std::string& root_pubkey_hex,
                                              const std::string& ca_path,
                                              const std::string& network,
                                              const std::optional<std::string>& password) {
  LanConfigRequest request{registry_url, root_pubkey_hex, ca_path, network, password};
  return network_command(app, "lan_configure", [request = std::move(request)](AppState& state) {
    auto backend = state.lock();
    return lan_configure_locked(*backend, request);
  });
}

base::Result<std::string, std::string> lan_bootstrap_defaults(const AppHandle& app) {
  return network_command(app, "lan_bootstrap_defaults", [](AppState& state) {
    auto backend = state.lock();
    return lan_bootstrap_defaults_locked(*backend);
  });
}

base::Result<lan::LanConfig, std::string> lan_get_config(AppState& state) {
  auto backend = state.lock();
  TRY(require_unlocked(*backend));
  return lan::load_cfg(backend->face(), *backend->db);
}

base::Result<void, std::string> lan_reset(AppState& state) {
  auto backend = state.lock();
  TRY(require_unlocked(*backend));
  return lan::reset(backend->face(), *backend->db);
}

std::optional<ChainNote> lan_chain_note(AppState& state, const std::string& chain) {
  auto pair = state.session().network().network_synonym(chain);
  if (!pair) return std::nullopt;
  return ChainNote{.canon = std::move(pair->first), .synonym = std::move(pair->second)};
}

}  // namespace app_lib
