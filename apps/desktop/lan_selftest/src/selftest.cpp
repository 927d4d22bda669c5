#include "app_lib/lan_selftest/selftest.h"

#include <cstdlib>
#include <map>
#include <utility>

#include "app_lib/helpers/onion_proxy.h"
#include "app_lib/instance_lock.h"
#include "app_lib/lan/ca_choice.h"
#include "app_lib/page_refusal.h"
#include "app_lib/state_root.h"
#include "base/utf8.h"
#include "selftest_run.h"

namespace app_lib::lan {
namespace {

namespace run_ns = selftest_run;

constexpr std::string_view kUsage =
    "usage: --lan-selftest <cmd> <profile_dir> <password> [args...]";

// A subcommand, and whether it reaches the relays along the profile's relay route, which for
// an onion-only account needs the onion proxy. "wallet-status" asks gateways of an account that
// must have a wallet (an onion-only one has none) and "arti-onion" starts a proxy of its own.
struct Subcommand {
  int (*run)(const run_ns::Run&);
  bool along_the_route = false;
};

const std::map<std::string_view, Subcommand>& subcommands() {
  static const std::map<std::string_view, Subcommand> table = {
      {"configure", {run_ns::configure}},
      {"sync", {run_ns::sync, true}},
      {"publish", {run_ns::publish, true}},
      {"send", {run_ns::send, true}},
      {"recv", {run_ns::recv, true}},
      {"status", {run_ns::status, true}},
      {"diagnostics", {run_ns::diagnostics, true}},
      {"mirror", {run_ns::mirror, true}},
      {"rootless-entry", {run_ns::rootless_entry, true}},
      {"wallet-status", {run_ns::wallet_status}},
      {"restore-twin", {run_ns::restore_twin}},
      {"accept-changed-key", {run_ns::accept_changed_key}},
      {"card-make", {run_ns::card_make, true}},
      {"card-blob-only", {run_ns::card_blob_only, true}},
      {"card-resolve", {run_ns::card_resolve, true}},
      {"send-card", {run_ns::send_card, true}},
      {"ghost-send-card", {run_ns::ghost_send_card, true}},
      {"poll", {run_ns::poll, true}},
      {"ghost-poll", {run_ns::ghost_poll, true}},
      {"onion-probe", {run_ns::onion_probe, true}},
      {"arti-onion", {run_ns::arti_onion}},
      {"ghost-group", {run_ns::ghost_group, true}},
  };
  return table;
}

// The shipped resources of a run come from TAVRIN_BUNDLED_DIR: the trimmed path and its
// "resources" subdirectory; a blank or non-UTF-8 value records nothing.
void record_bundled_dirs() {
  const char* value = std::getenv("TAVRIN_BUNDLED_DIR");
  if (!value || !base::valid_utf8(value)) return;
  std::string_view trimmed = base::trim(value);
  if (trimmed.empty()) return;
  std::filesystem::path dir(trimmed);
  set_bundled_dirs({dir, dir / "resources"});
}

// The instance lock of the state root that holds `profile_dir`, taken for the whole run, so that
// the run and a program never open one profile at once; none when that directory does not
// exist yet (an "init" makes it). Refused while a program holds it.
base::Result<std::optional<InstanceLock>, std::string> hold_state_root(
    const std::filesystem::path& profile_dir) {
  const std::filesystem::path root = state_root_of_profile(profile_dir);
  std::error_code ec;
  if (!std::filesystem::is_directory(root, ec)) return std::optional<InstanceLock>();
  InstanceLock lock = TRY(InstanceLock::open(root));
  if (!TRY(lock.try_take()))
    return base::fail("a running Tavrin Messenger holds the state root " + root.string() +
                      "; close it first");
  return std::optional<InstanceLock>(std::move(lock));
}

}  // namespace

int selftest(messenger_app::face::Session& session, std::vector<std::string> args) {
  if (args.size() < 3) {
    run_ns::err(kUsage);
    return run_ns::kBadArguments;
  }
  record_bundled_dirs();
  run_ns::Run run{.session = session,
                  .name = std::move(args[0]),
                  .profile_dir = args[1],
                  .password = std::move(args[2]),
                  .extra = std::vector<std::string>(args.begin() + 3, args.end())};
  auto held = hold_state_root(run.profile_dir);
  if (!held) {
    run_ns::err(held.error());
    return run_ns::kFailed;
  }
  if (run.name == "init") return run_ns::init(run);

  messenger_app::face::Profiles& profiles = session.profiles();
  auto opened = profiles.unlock_full(profiles.system_keystore(), run.profile_dir, run.password);
  if (!opened) {
    run_ns::err("unlock failed: " + page_refusal(opened.error()));
    return run_ns::kFailed;
  }
  run.profile = &*opened;
  auto found = subcommands().find(run.name);
  if (found == subcommands().end()) {
    run_ns::err("unknown selftest cmd " + run.name);
    return run_ns::kBadArguments;
  }
  // Held until the subcommand ends; its destructor stops the proxy on every path.
  std::optional<ArtiProc> proxy;
  if (found->second.along_the_route && profiles.enforced_room(opened->db)) {
    auto launched = launch_arti_proxy();
    if (!launched) {
      run_ns::err(run.name + ": " + std::string(kOnionOnlyWithoutProxy) + launched.error());
      return run_ns::kFailed;
    }
    proxy.emplace(std::move(launched).value());
    run.onion_proxy = messenger_app::face::OnionProxy{.url = proxy->proxy_url};
  }
  return found->second.run(run);
}

namespace selftest_run {

std::optional<std::string_view> Run::arg(size_t index) const {
  if (index >= extra.size()) return std::nullopt;
  return extra[index];
}

std::string_view Run::arg_or_empty(size_t index) const { return arg(index).value_or(""); }

void out(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void err(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

int missing(const Run& run, std::string_view what) {
  err(run.name + ": missing argument <" + std::string(what) + ">");
  return kBadArguments;
}

}  // namespace selftest_run
}  // namespace app_lib::lan
