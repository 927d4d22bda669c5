// The subcommands over the profile's relay-list source and its relays: "configure", "sync",
// "publish", "send", "recv", "status", "diagnostics", "mirror" and "rootless-entry". Each
// answers with the same operations as the window's network commands.
#include <chrono>
#include <map>

#include "app_lib/lan/chain_first_contact.h"
#include "app_lib/lan/lan_config.h"
#include "app_lib/lan/mailbox_exchange.h"
#include "app_lib/lan/network_status.h"
#include "app_lib/lan/relay_list_refresh.h"
#include "app_lib/lan/rootless_walk.h"
#include "app_lib/page_refusal.h"
#include "base/utf8.h"
#include "json/codec.h"
#include "messenger_app/face/relays.h"
#include "selftest_run.h"

namespace app_lib::lan::selftest_run {
namespace {

// A refresh or walk that gives no outcome is printed under the same name as NotConfigured.
std::string outcome_name(std::optional<SyncOutcome> outcome) {
  return std::string(messenger_app::face::debug_name(outcome.value_or(SyncOutcome::NotConfigured)));
}

// "None", or "Some(n)".
template <class T>
std::string optional_number(const std::optional<T>& value) {
  return value ? "Some(" + std::to_string(*value) + ")" : "None";
}

bool blank(std::string_view text) { return base::trim(text).empty(); }

// Each member's compact text under its name, the names in ascending byte order. Members with
// modifiers have no overload here: the report has none, and sorting would have to honour them.
struct MembersByName {
  // The keys are views, so the characters of each name must outlive this map; the texts are owned.
  std::map<std::string_view, std::string> texts;

  template <class T>
  void operator()(std::string_view name, const T& value) {
    // The value is turned into text during the visit, so no reference to the report is kept.
    texts[name] = wire_json::to_json(value);
  }
};

// The report's compact JSON with its members in ascending order of their names, the line a test
// script compares. Inside a member nothing needs sorting: the error counts are a std::map.
std::string sorted_json(const lan::DiagnosticsReport& report) {
  // The report visits its members in its own order and the map reorders them: members b=1 and a=2
  // come out as {"a":2,"b":1}. A newly added member is thus placed by its name, not by where it is
  // declared.
  MembersByName members;
  report.fields(members);
  std::string out = "{";
  bool first = true;
  for (const auto& [name, text] : members.texts) {
    if (!first) out += ',';
    first = false;
    // The name goes through the JSON writer too, which gives it its quotes and any escaping.
    out += wire_json::to_json(std::string(name)) + ":" + text;
  }
  return out + "}";
}

}  // namespace

// Arguments are registry, root, CA and network, in that order; a missing one reads as empty. Blank
// ones may be filled from the build's hint before everything is handed to lan::configure, except
// the CA, which is passed on as given.
int configure(const Run& run) {
  std::string registry(run.arg_or_empty(0));
  std::string root(run.arg_or_empty(1));
  const std::string ca(run.arg_or_empty(2));
  std::string network(run.arg_or_empty(3));
  // The build's hint: a build without a built-in registry has none.
  const LanConfig suggested = build_suggested_anchors();
  const bool has_hint = !blank(suggested.registry_url);
  // Without a registry from either the caller or the hint there is nothing to configure, and the
  // run ends as bad arguments with the profile unchanged.
  if (blank(registry)) {
    if (!has_hint) {
      err("configure: у этой сборки подсказки нет — назовите реестр, корень и цепь");
      return kBadArguments;
    }
    out("configure: беру подсказку сборки (реестр=" + suggested.registry_url +
        ", цепь=" + suggested.network + ")");
    registry = suggested.registry_url;
    // Values the caller did give are kept: a blank registry with network "x" takes registry and
    // root from the hint but stays on "x".
    if (blank(root)) root = suggested.root_pubkey_hex;
    if (blank(network)) network = suggested.network;
  } else if (blank(network) && has_hint) {
    // With a registry of the caller's own only the network is borrowed. The root is not, so a root
    // left blank reaches lan::configure blank and is never paired with the hint's.
    network = suggested.network;
  }
  if (auto configured = lan::configure(run.session, run.db(), registry, root, ca, network);
      !configured) {
    err("configure error: " + configured.error());
    return kFailed;
  }
  out("configure ok");
  return kRan;
}

int sync(const Run& run) {
  // The sync takes the proxy itself instead of a ready transport. Its outcome is only in the
  // printed text; the exit status is 0 whatever it says.
  out("sync " + lan::sync(run.session, run.db(), run.onion_proxy));
  return kRan;
}

int publish(const Run& run) {
  auto mailbox = run.arg(0);
  if (!mailbox) return missing(run, "mailbox");
  out(lan::publish(run.session, run.db(), route_transport(run), *mailbox));
  return kRan;
}

// Unlike publish and recv, whose answers are printed as they come with status 0, a send can fail:
// the error goes to standard error and the status is 1.
int send(const Run& run) {
  auto mailbox = run.arg(0);
  auto text = run.arg(1);
  if (!mailbox) return missing(run, "mailbox");
  if (!text) return missing(run, "text");
  auto sent = lan::send(run.session, run.db(), route_transport(run), *mailbox, *text);
  if (!sent) {
    err("send " + sent.error());
    return kFailed;
  }
  out("send " + *sent);
  return kRan;
}

int recv(const Run& run) {
  auto mailbox = run.arg(0);
  auto owner = run.arg(1);
  if (!mailbox) return missing(run, "mailbox");
  if (!owner) return missing(run, "owner token");
  out("recv " + lan::recv(run.session, run.db(), route_transport(run), *mailbox, *owner));
  return kRan;
}

int status(const Run& run) {
  const auto transport = route_transport(run);
  // The relay state and the time of the last sync come from separate calls and are joined here
  // into the form the window shows.
  const LanStatus status = lan_status_from(honest_status(run.session, run.db(), transport),
                                           last_sync_at(run.session, run.db()));
  // Missing numbers are printed as None, so every key is on the line in every run, as in
  // "epoch=None".
  out("state=" + status.state + " reachable=" + std::to_string(status.reachable) + "/" +
      std::to_string(status.total) + " epoch=" + optional_number(status.epoch) +
      " last_sync=" + status.last_sync + " last_sync_at=" + optional_number(status.last_sync_at));
  return kRan;
}

int diagnostics(const Run& run) {
  auto report = lan::diagnostics(run.session, run.db(), route_transport(run));
  // Problems the diagnostics find are part of the report, so the status is 0 even when no relay
  // answered.
  out(sorted_json(report));
  return kRan;
}

int mirror(const Run& run) {
  auto source_dir = run.arg(0);
  auto source_password = run.arg(1);
  if (!source_dir) return missing(run, "source profile directory");
  if (!source_password) return missing(run, "source password");
  messenger_app::face::Profiles& profiles = run.session.profiles();
  // The source is a second profile, opened with its own password; the run's profile is the target
  // that receives the settings.
  auto source = profiles.unlock_profile(profiles.system_keystore(),
                                        std::filesystem::path(*source_dir), *source_password);
  if (!source) {
    err("mirror: source unlock failed: " + page_refusal(source.error()));
    return kFailed;
  }
  if (auto mirrored = mirror_config(run.session, *source, run.db()); !mirrored) {
    err("mirror error: " + mirrored.error());
    return kFailed;
  }
  // The settings are loaded again after the copy, so the refresh works with the mirrored ones and
  // not with those the profile had before. Its outcome is only printed: the mirror has succeeded
  // by then, whatever the refresh says.
  out("mirror ok refresh=" +
      outcome_name(refresh_relay_list(run.session, run.db(), load_cfg(run.session, run.db()),
                                      run.onion_proxy)));
  return kRan;
}

int rootless_entry(const Run& run) {
  // The frame gave an onion-only account its running proxy, so the walk has its way.
  const auto transport = run.session.relays().walk_transport(run.db(), run.onion_proxy);
  if (!transport) {
    err("rootless-entry: no way to walk the chain");
    return kFailed;
  }
  // Whether a walk is due is decided before any of it starts. Not due has an exit status of its
  // own, so a script can tell it from a failure.
  auto walk = rootless_walk_due(run.session, run.db(), *transport);
  if (!walk) {
    out("rootless-entry not-due");
    return kNotDue;
  }
  // A steady clock keeps the duration right if the system time is changed meanwhile. It spans the
  // walk and its settling, and the cast drops fractions: 2.9 seconds print as secs=2.
  const auto started = std::chrono::steady_clock::now();
  const RootlessAnswer answer = chain_first_contact(*walk);
  // Settling writes to the profile, so it must precede the read of the stored handshake outcome
  // below.
  const SyncOutcome outcome = settle_rootless_walk(run.db(), *walk, answer);
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started)
          .count();
  const std::string handshake =
      run.session.first_contact().stored_handshake_outcome(run.db()).value_or("");
  // The counters belong to the header store the walk used, so they are read after it has finished
  // and while walk is still alive.
  const auto& headers = *walk->headers;
  out("rootless-entry " + outcome_name(outcome) + " secs=" + std::to_string(seconds) +
      " handshake=" + handshake + " pow_threads=" + std::to_string(headers.pow_threads()) +
      " pow_computed=" + std::to_string(headers.pow_computed()) +
      " pow_in_parallel=" + std::to_string(headers.pow_computed_in_parallel()));
  // A finished walk is a run whatever its outcome; the script reads the outcome from the line.
  return kRan;
}

}  // namespace app_lib::lan::selftest_run
