/*
 * Turns cover traffic on or off for the open profile, reads that switch and sends a single cover
 * message. Reading and sending come in two forms: one takes the AppState lock and hands the locked
 * backend to its `_on` partner, which takes no lock, so code already holding it calls the partner.
 * Without an open profile the answer is "locked".
 */
#include "app_lib/network/cover_traffic.h"

#include "app_lib/app_handle.h"
#include "app_lib/app_state.h"
#include "app_lib/page_refusal.h"
#include "app_lib/unlock_steps.h"

namespace app_lib {

base::Result<void, std::string> set_cover_traffic(AppState& state, bool on) {
  auto backend = state.lock();
  if (!backend->db) return base::fail(std::string("locked"));
  auto written = backend->face().network().set_cover_traffic(*backend->db, on);
  if (!written) return base::fail(page_refusal(written.error()));
  return base::ok();
}

base::Result<bool, std::string> get_cover_traffic_local(AppState& state) {
  auto backend = state.lock();
  return cover_traffic_on(*backend);
}

base::Result<bool, std::string> cover_traffic_on(Backend& backend) {
  if (!backend.db) return base::fail(std::string("locked"));
  return backend.face().network().cover_traffic(*backend.db);
}

base::Result<bool, std::string> get_cover_traffic(const AppHandle& app) {
  auto state = app.state<AppState>();
  // Two results are nested here: the outer one fails when the task itself yields no answer, the
  // inner one carries the setting or "locked".
  auto answer = app.run_blocking([state] { return get_cover_traffic_local(*state); });
  if (!answer) return base::fail(std::string(kCoverTrafficTaskFailed));
  return std::move(answer).value();
}

base::Result<void, std::string> cover_ping(AppState& state) {
  auto backend = state.lock();
  return cover_ping_on(*backend);
}

base::Result<void, std::string> cover_ping_on(Backend& backend) {
  if (!backend.worker || !backend.db) return base::fail(std::string("locked"));
  auto sent =
      backend.face().texts().send_cover(*backend.db, *backend.worker, backend.onion_proxy());
  if (!sent) return base::fail(page_refusal(sent.error()));
  return base::ok();
}

}  // namespace app_lib
