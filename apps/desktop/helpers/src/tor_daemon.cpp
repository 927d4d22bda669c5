/*
 * Finds, starts and stops the Tor child that offers a SOCKS port on loopback. Starting does not
 * wait for Tor to listen, so a caller repeats start_tor until it returns true.
 */
#include "app_lib/helpers/tor_daemon.h"

#include <system_error>

#include "app_lib/app_state.h"
#include "app_lib/helpers/port_probe.h"
#include "process/path_lookup.h"

namespace app_lib {
namespace {

bool socks_port_answers(uint16_t port) {
  return tcp_port_answers("127.0.0.1", port, kTorSocksProbeTimeout);
}

// Whether the held child still runs; an ended one, or one whose check fails, is let go.
bool still_running(std::optional<process::Child>& child) {
  if (!child) return false;
  // Only a successful check without an exit status keeps the handle; dropping it otherwise lets
  // start_tor spawn a new child.
  auto ended = child->try_wait();
  if (ended && !ended->has_value()) return true;
  child.reset();
  return false;
}

}  // namespace

std::optional<std::filesystem::path> resolve_tor_bin(std::string_view search_path,
                                                     std::span<const std::string_view> fallbacks) {
  if (auto found = process::find_in_path("tor", search_path)) return found;
  for (std::string_view fallback : fallbacks) {
    std::error_code error;
    if (std::filesystem::is_regular_file(fallback, error)) return std::filesystem::path(fallback);
  }
  return std::nullopt;
}

base::Result<bool, std::string> start_tor(AppState& state) {
  // The lock lasts only for this statement, so the probe does not block other users of the state.
  // Whatever already answers on the port is used, whoever started it.
  uint16_t port = state.lock()->helpers.tor_socks_port;
  if (socks_port_answers(port)) return true;

  auto backend = state.lock();
  HelperProcesses& helpers = backend->helpers;
  // Checked again under the lock, since another call may have started Tor after the probe. A child
  // that is still opening its port gives false here, not a second spawn.
  if (still_running(helpers.tor)) return socks_port_answers(port);

  auto program = resolve_tor_bin(process::search_path());
  if (!program) return base::fail(std::string(kTorNotFound));
  // Tor refuses a data directory that others can read, and says so by not listening.
  std::filesystem::path data_dir = backend->profile_dir / kTorDataDir;
  std::error_code ignored;
  std::filesystem::create_directories(data_dir, ignored);
  std::filesystem::permissions(data_dir, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace, ignored);

  auto child = process::Child::spawn(
      {.program = program->string(),
       .args = {"--SocksPort", std::to_string(port), "--DataDirectory", data_dir.string()}});
  if (!child) return base::fail("не удалось запустить tor: " + child.error());
  helpers.tor.emplace(std::move(*child));
  return false;
}

void stop_tor(AppState& state) {
  auto backend = state.lock();
  // Only the child held here is ended; a Tor started elsewhere keeps running.
  std::optional<process::Child> held = std::exchange(backend->helpers.tor, std::nullopt);
  if (held) held->kill_and_reap();
}

}  // namespace app_lib
