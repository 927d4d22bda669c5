// The subcommands over onion routes: "onion-probe" builds a route to a mailbox's swarm and
// forwards a sealed probe along it; "arti-onion" reaches one relay through the onion proxy.
#include <chrono>
#include <thread>

#include "app_lib/helpers/onion_proxy.h"
#include "app_lib/lan/ca_choice.h"
#include "app_lib/lan/lan_config.h"
#include "app_lib/outbound_http/profile_transport.h"
#include "app_lib/page_refusal.h"
#include "base/bytes.h"
#include "selftest_run.h"

namespace app_lib::lan::selftest_run {
namespace {

using messenger_app::face::NetworkError;
using messenger_app::face::TransportConfig;

constexpr int kArtiAttempts = 8;
constexpr std::chrono::seconds kArtiPause{5};
// Who sent the probe is nobody's business: the same filler on every run.
constexpr uint8_t kProbeSenderFiller = 0x5A;

}  // namespace

int onion_probe(const Run& run) {
  auto mailbox = run.arg(0);
  if (!mailbox) return missing(run, "mailbox");
  auto& db = run.db();
  const LanConfig record = load_cfg(run.session, db);
  apply_ca(run.session, record);
  const TransportConfig way_out = route_transport(run);
  const auto relays = run.session.relays().swarm_for(
      db, *mailbox, settings_over(run.session, db, record, way_out), int64_t(lan::now()));
  // The route builder admits cleartext loopback or TLS hops only under onion routing proper.
  TransportConfig transport = prepared_transport(run, TransportStart::Ghost);
  transport.require_tls_hops = true;
  auto route = run.session.network().onion_route(relays, transport, transport.use_proxy);
  if (!route) {
    err("onion-probe: no route (swarm <2 relays or without onion keys)");
    return kFailed;
  }
  auto text = run.arg(1);
  if (!text) return missing(run, "text");
  const std::string body =
      run.session.relays().diagnostic_probe_request(*mailbox, *text, kProbeSenderFiller);
  auto first = run.session.network().forward_onion(*route, way_out, base::as_bytes(body));
  if (!first) {
    if (is_kind(first.error(), NetworkError::OnionUnsealable))
      err("onion-probe wrap failed");
    else if (is_kind(first.error(), NetworkError::RelayRefused))
      err("onion-probe client build failed: " + first.error().detail);
    else
      err("onion-probe forward failed (allowlist/TLS?): " + first.error().detail);
    return kFailed;
  }
  out("onion-probe ok hops=" + std::to_string(route->size()) + " first=" + *first);
  return kRan;
}

int arti_onion(const Run& run) {
  auto base = run.arg(0);
  if (!base) return missing(run, "relay base address");
  TransportConfig transport = outbound_http::profile_transport(run.session, run.db());
  // Held until the subcommand ends; its destructor stops the proxy on every path.
  std::optional<ArtiProc> proxy;
  // An onion-only account's own transport reaches nothing: the onion proxy is its only way out.
  if (transport.onion_only || (!transport.use_proxy && !transport.proxy_required)) {
    auto launched = launch_arti_proxy();
    if (!launched) {
      err("arti-onion: arti proxy failed: " + launched.error());
      return kFailed;
    }
    proxy.emplace(std::move(*launched));
    transport = TransportConfig::socks5(proxy->proxy_url, /*required=*/true);
  }
  for (int attempt = 1; attempt <= kArtiAttempts; ++attempt) {
    auto reached = run.session.network().reach_relay(*base, transport);
    if (reached) {
      out("arti-onion ok → reached " + std::string(*base));
      return kRan;
    }
    if (is_kind(reached.error(), NetworkError::RelayRefused)) {
      err("arti-onion: client build failed: " + reached.error().detail);
      return kFailed;
    }
    err("arti-onion try " + std::to_string(attempt) + ": " + reached.error().detail);
    std::this_thread::sleep_for(kArtiPause);
  }
  err("arti-onion: could not reach " + std::string(*base) + " via embedded Arti");
  return kFailed;
}

}  // namespace app_lib::lan::selftest_run
