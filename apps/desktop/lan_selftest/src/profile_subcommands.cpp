// The subcommands that make or change the profile itself: "init", "restore-twin",
// "accept-changed-key" and "wallet-status".
#include "app_lib/app_state.h"
#include "app_lib/outbound_http/profile_transport.h"
#include "app_lib/page_refusal.h"
#include "app_lib/state_root.h"
#include "base/secret.h"
#include "base/utf8.h"
#include "messenger_app/face/profiles.h"
#include "messenger_app/face/registration.h"
#include "messenger_app/face/texts.h"
#include "selftest_run.h"

namespace app_lib::lan::selftest_run {
namespace {

namespace face = messenger_app::face;

// Creation is never tried over a profile: its undo could take files that were there before.
constexpr std::string_view kProfileThere = "a profile already exists in this directory";
// The label of a profile whose metadata file names no network.
constexpr std::string_view kFallbackNetworkLabel = "testnet";

}  // namespace

int init(const Run& run) {
  face::Profiles& profiles = run.session.profiles();
  if (profiles.profile_exists(run.profile_dir)) {
    err("init failed: " + std::string(kProfileThere));
    return kFailed;
  }
  const auto network = network_of(run.arg_or_empty(0));
  auto created = profiles.init_profile(profiles.system_keystore(), run.profile_dir, run.password,
                                       network, profiles.fresh_seed());
  if (!created) {
    err("init failed: " + page_refusal(created.error()));
    return kFailed;
  }
  out("selftest init ok");
  return kRan;
}

int restore_twin(const Run& run) {
  auto twin_dir = run.arg(0);
  if (!twin_dir) return missing(run, "twin profile directory");
  face::Profiles& profiles = run.session.profiles();
  if (profiles.profile_exists(std::filesystem::path(*twin_dir))) {
    err("restore-twin: " + std::string(kProfileThere));
    return kFailed;
  }
  std::optional<face::IdentitySeed> restored;
  {
    auto stored = profiles.stored_identity_seed(run.db());
    if (stored.state == face::StoredSeedState::WrongLength) {
      err("restore-twin: сид не той длины");
      return kFailed;
    }
    if (stored.state != face::StoredSeedState::Held) {
      err("restore-twin: в профиле нет сида");
      return kFailed;
    }
    const base::SecretBytes phrase = profiles.seed_phrase(*stored.seed);
    restored = profiles.seed_of_phrase(base::as_text(phrase.view()));
    if (!restored) {
      err("restore-twin: фраза не разобрана");
      return kFailed;
    }
  }
  auto twin = profiles.init_profile(profiles.system_keystore(), std::filesystem::path(*twin_dir),
                                    run.password, network_of(run.arg_or_empty(1)), *restored);
  if (!twin) {
    err("restore-twin: " + page_refusal(twin.error()));
    return kFailed;
  }
  if (auto marked = run.session.texts().mark_bundle_replacement_pending(*twin); !marked) {
    err("restore-twin: " + marked.error().detail);
    return kFailed;
  }
  auto& devices = run.session.devices();
  auto own = devices.account_mailbox(run.db());
  auto twins = devices.account_mailbox(*twin);
  if (!own || !twins) {
    err("restore-twin: адрес не выведен");
    return kFailed;
  }
  out("restore-twin mailbox=" + *twins + " same_mailbox=" + (*own == *twins ? "true" : "false"));
  return kRan;
}

int accept_changed_key(const Run& run) {
  auto contact = run.arg(0);
  if (!contact) return missing(run, "contact id");
  // The contact's groups learn of the new key in the same transaction, as when the window
  // accepts it.
  auto& session = run.session;
  auto accepted = session.texts().accept_changed_identity(run.db(), *contact);
  if (!accepted) {
    err("accept-changed-key " + accepted.error().detail);
    return kFailed;
  }
  out("accept-changed-key ok");
  return kRan;
}

int wallet_status(const Run& run) {
  messenger_app::face::Registration& registration = run.session.registration();
  const auto transport = outbound_http::profile_transport(run.session, run.db());
  if (auto given = run.arg(0); given && !base::trim(*given).empty()) {
    auto config = registration.load_gateway(run.db());
    config.url = std::string(base::trim(*given));
    if (auto saved = registration.save_gateway(run.db(), config); !saved) {
      err("wallet-status: не записан шлюз: " + page_refusal(saved.error()));
      return kFailed;
    }
  }
  const auto gateways = registration.gateway_targets(run.db());
  if (gateways.empty()) {
    err("wallet-status: шлюз не настроен — назовите его аргументом");
    return kBadArguments;
  }
  const std::string label = run.session.profiles()
                                .meta_network(run.profile_dir)
                                .value_or(std::string(kFallbackNetworkLabel));
  messenger_app::face::Wallet& wallet = run.session.wallet();
  auto seed = wallet.payment_seed(run.db());
  if (!seed) {
    err("wallet-status: нет платёжного семени: " + page_refusal(seed.error()));
    return kFailed;
  }
  out("wallet-status: профиль network=" + label + " шлюзов=" + std::to_string(gateways.size()));
  auto balance = wallet.balance_with_failover(*seed, gateways, transport, label);
  if (!balance) {
    err("wallet-status: ОТКАЗ: " + page_refusal(balance.error()));
    return kFailed;
  }
  out("wallet-status: network ok (шлюз " + balance->second +
      ") balance_sat=" + std::to_string(balance->first));
  return kRan;
}

}  // namespace app_lib::lan::selftest_run
