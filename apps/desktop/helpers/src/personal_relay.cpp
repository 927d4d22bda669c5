#include "app_lib/helpers/personal_relay.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "app_lib/app_state.h"
#include "app_lib/helpers/program_lookup.h"
#include "app_lib/helpers/relay_child.h"
#include "app_lib/helpers/relay_invite_link.h"
#include "app_lib/helpers/tor_daemon.h"
#include "app_lib/network_operation.h"
#include "app_lib/page_refusal.h"
#include "base/bytes.h"
#include "base/encoding.h"
#include "base/utf8.h"
#include "core_crypto/random.h"
#include "messenger_app/face/profiles.h"
#include "process/path_lookup.h"

namespace app_lib {
namespace {

namespace fs = std::filesystem;
using messenger_app::face::Relays;

// 24 bytes are a multiple of three, so the token is 32 base64 characters; the 16 bytes of an
// invite give 22, with no padding in either.
constexpr size_t kAdminTokenBytes = 24;
constexpr size_t kInviteTokenBytes = 16;

// `count` random bytes in unpadded URL-safe base64.
std::string random_token(size_t count) {
  base::SecretBytes bytes(count);
  core_crypto::random::generate_random_bytes(bytes.span());
  return base::to_base64(bytes.view(), base::Base64::UrlUnpadded);
}

fs::path tor_dir(const Backend& backend) { return backend.profile_dir / kPersonalRelayTorDir; }
// Tor keeps the service's keys here as well as `hostname`, so the onion address stays the same for
// as long as this directory survives.
fs::path hidden_service_dir(const Backend& backend) { return tor_dir(backend) / "hs"; }

// Publishes the relay as an onion service through Tor; every failure is silent and leaves the
// relay without one.
std::optional<process::Child> start_hidden_service(const Backend& backend, uint16_t port) {
  fs::path tor = tor_dir(backend);
  fs::path hs = hidden_service_dir(backend);
  std::error_code ignored;
  // A name from an earlier run is not shown before Tor has written the current one.
  fs::remove(hs / "hostname", ignored);
  // This creates the parent Tor directory too, which the torrc below needs.
  fs::create_directories(hs, ignored);
  // Tor rejects a service directory that group or others can enter, so the mode is set to exactly
  // 0700, also on a directory left from before.
  fs::permissions(hs, fs::perms::owner_all, fs::perm_options::replace, ignored);
  auto program = resolve_tor_bin(process::search_path());
  if (!program) return std::nullopt;

  fs::path torrc = tor / "torrc";
  {
    std::ofstream out(torrc, std::ios::binary | std::ios::trunc);
    // SocksPort 0 opens no client listener, so this Tor cannot collide with the one start_tor
    // runs. Virtual port 80 forwards to the relay's loopback port, which is why an onion link
    // carries no port number.
    out << "SocksPort 0\n"
        << "DataDirectory " << (tor / "data").string() << "\n"
        << "HiddenServiceDir " << hs.string() << "\n"
        << "HiddenServiceVersion 3\n"
        << "HiddenServicePort 80 127.0.0.1:" << port << "\n";
    // The flush brings a buffered write error, such as a full disk, into the stream state before
    // it is tested; the scope then closes the file before Tor reads it.
    out.flush();
    if (!out) return std::nullopt;
  }
  auto child = process::Child::spawn({.program = program->string(), .args = {"-f", torrc.string()}});
  if (!child) return std::nullopt;
  return std::move(child).value();
}

// Running means that the check succeeded and reported no exit; a failed check counts as not
// running. The handle stays in place either way.
bool relay_runs(std::optional<process::Child>& child) {
  if (!child) return false;
  auto ended = child->try_wait();
  return ended && !ended->has_value();
}

std::optional<std::string> read_trimmed(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return std::string(base::trim(text));
}

// The onion host of the hidden service, when Tor has written one.
std::optional<std::string> onion_host(const Backend& backend) {
  auto host = read_trimmed(hidden_service_dir(backend) / "hostname");
  // An empty file, or a name without its suffix, gives no host, and the invite link then uses the
  // caller's URL.
  if (!host || host->size() < 6 || !host->ends_with(".onion")) return std::nullopt;
  return host;
}

// The started relay's address and admin token, read under the lock; the request is made without
// it and the lease is held throughout.
template <class Request>
auto with_admin(AppState& state, Request request) -> base::Result<
    std::invoke_result_t<Request&, messenger_app::face::Relays&, const PersonalRelayAccess&>,
    std::string> {
  auto lease = TRY(begin_network_operation(state));
  messenger_app::face::Relays* relays = nullptr;
  auto access = [&]() -> base::Result<PersonalRelayAccess, std::string> {
    auto backend = state.lock();
    // The pointer is used after this lock is released, so the relays object must stay in place
    // until the request returns.
    relays = &backend->face().relays();
    const auto& started = backend->helpers.personal_relay_access;
    if (!started) return base::fail(std::string(kPersonalRelayNotStarted));
    // The token is cloned so that a stop or a new start during the request can replace the stored
    // access without touching this copy.
    return PersonalRelayAccess{.base_url = started->base_url,
                               .admin_token = started->admin_token.clone()};
  }();
  if (!access) return base::fail(std::move(access).error());
  // The request's own result is wrapped as a success, so callers check two layers: TRY passes on a
  // refused lease or a relay not started, and the inner result tells whether the request itself
  // worked.
  return request(*relays, *access);
}

// A failed admin request: "реле: {refusal}" when no client could be made for the relay, else
// `failed`, the page's words for the request with what they show of the relay's answer.
base::Failure<std::string> admin_refusal(const messenger_app::face::Error& error,
                                         std::string failed) {
  if (is_kind(error, messenger_app::face::NetworkError::RelayRefused))
    return base::fail("реле: " + error.detail);
  return base::fail(std::move(failed));
}
// What the admin requests that do not show the relay's answer say of it.
constexpr std::string_view kRelayUnavailable = "RelayUnavailable";

}  // namespace

// The state lock is held from the running check to the end, so two concurrent starts cannot both
// spawn a relay. A missing program, a refused key or a failed spawn returns before the helpers are
// changed.
base::Result<PersonalRelayStatus, std::string> start_personal_relay(AppState& state,
                                                                    uint16_t port,
                                                                    bool allow_files, bool onion) {
  std::string url = std::string(onion ? "http" : "https") + "://127.0.0.1:" + std::to_string(port);
  auto backend = state.lock();
  HelperProcesses& helpers = backend->helpers;
  if (relay_runs(helpers.personal_relay)) return PersonalRelayStatus{.running = true, .url = url};

  std::string program = find_sibling_program(kRelayProgramVar, kRelayProgramName);
  // A bare name is looked up on PATH first, so a missing program gets its own message instead of a
  // spawn error.
  if (process::is_bare_name(program) && !process::find_in_path(program, process::search_path()))
    return base::fail(std::string(kRelayProgramMissing));
  std::string admin_token = random_token(kAdminTokenBytes);
  std::vector<EnvVar> vars = {
      {"TAVRIN_RELAY_ADDR", "127.0.0.1:" + std::to_string(port)},
      {"TAVRIN_RELAY_DB", (backend->profile_dir / kPersonalRelayStore).string()},
      {"TAVRIN_RELAY_BLOBS", allow_files ? "1" : "0"},
      {"TAVRIN_RELAY_OPERATOR", std::string(kPersonalRelayOperator)},
      {"TAVRIN_RELAY_MODE", "invite-only"},
      {"TAVRIN_RELAY_ADMIN_TOKEN", admin_token},
      {"TAVRIN_RELAY_TLS", onion ? "0" : "1"},
  };
  // With an open database the store key comes from the profile. Without one no key is passed, and
  // start_relay_child treats the store as keyless.
  if (backend->db) {
    auto key = backend->face().profiles().personal_relay_key(*backend->db);
    if (!key) return refuse(key.error());
    vars.emplace_back("TAVRIN_RELAY_DB_KEY", base::to_hex(key->view()));
  }
  auto child = start_relay_child(program, std::move(vars));
  if (!child) return base::fail("не удалось запустить реле: " + child.error());

  helpers.personal_relay.emplace(std::move(*child));
  helpers.personal_relay_access =
      PersonalRelayAccess{.base_url = url, .admin_token = base::SecretBytes(base::as_bytes(admin_token))};
  // The wipe comes last because the child's environment and the stored access are both built from
  // this string.
  base::wipe(admin_token.data(), admin_token.size());
  // A Tor left from an earlier start would keep its lock on the data directory and forward to
  // the earlier port: it ends before a new one starts.
  if (helpers.hidden_service) helpers.hidden_service->kill_and_reap();
  helpers.hidden_service.reset();
  // Tor writes the host name some time after its launch, so personal_relay_onion may still return
  // an empty string right after a successful start.
  if (onion) helpers.hidden_service = start_hidden_service(*backend, port);
  return PersonalRelayStatus{.running = true, .url = url};
}

void stop_personal_relay(AppState& state) {
  auto backend = state.lock();
  HelperProcesses& helpers = backend->helpers;
  for (auto* held : {&helpers.personal_relay, &helpers.hidden_service}) {
    if (*held) (*held)->kill_and_reap();
    held->reset();
  }
  // With the access gone, with_admin answers that the relay is not started instead of contacting a
  // dead port.
  helpers.personal_relay_access.reset();
}

PersonalRelayStatus personal_relay_status(AppState& state) {
  auto backend = state.lock();
  return {.running = relay_runs(backend->helpers.personal_relay), .url = ""};
}

std::string personal_relay_onion(AppState& state) {
  auto backend = state.lock();
  return read_trimmed(hidden_service_dir(*backend) / "hostname").value_or("");
}

base::Result<std::string, std::string> personal_relay_invite(AppState& state, std::string url) {
  std::string token = random_token(kInviteTokenBytes);
  // The token is registered before the link is built, so no link is returned for an invite the
  // relay did not accept.
  auto added = TRY(with_admin(state, [&](Relays& relays, const PersonalRelayAccess& access) {
    return relays.add_hosted_relay_invite(access.base_url, access.admin_token, token);
  }));
  if (!added)
    return admin_refusal(added.error(),
                         "не удалось добавить в allowlist: " + std::string(kRelayUnavailable));
  const std::optional<std::string> onion = onion_host(*state.lock());
  return relay_invite_link(token, onion ? "http://" + *onion : url);
}

base::Result<std::vector<std::string>, std::string> personal_relay_invites(AppState& state) {
  auto listed = TRY(with_admin(state, [](Relays& relays, const PersonalRelayAccess& access) {
    return relays.hosted_relay_invites(access.base_url, access.admin_token);
  }));
  if (!listed)
    return admin_refusal(listed.error(), "не удалось получить список: " + listed.error().detail);
  return std::move(listed).value();
}

base::Result<void, std::string> personal_relay_revoke(AppState& state, std::string token) {
  std::string trimmed(base::trim(token));
  auto removed = TRY(with_admin(state, [&](Relays& relays, const PersonalRelayAccess& access) {
    return relays.remove_hosted_relay_invite(access.base_url, access.admin_token, trimmed);
  }));
  if (!removed)
    return admin_refusal(removed.error(), "не удалось отозвать: " + std::string(kRelayUnavailable));
  return base::ok();
}

}  // namespace app_lib
