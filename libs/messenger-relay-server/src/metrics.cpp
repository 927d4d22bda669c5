/*
 * Serves GET /metrics as Prometheus text. The route reads the store's statistics and size on a
 * store reader, then render_metrics joins them with the process-wide counters through Exposition,
 * which builds up the text. The counters are loaded one by one while other threads may be changing
 * them, so one scrape is not a single consistent snapshot.
 */
#include "messenger_relay_server/metrics.h"

#include <string_view>

#include "http/server/faults.h"
#include "messenger_relay_server/counters.h"

namespace messenger_relay_server {

namespace {

// Collects samples, each as a type line and a value line: gauge("up", 1) adds "# TYPE
// tavrin_relay_up gauge" and "tavrin_relay_up 1". The overloads taking an atomic load it at the
// moment of the call.
class Exposition {
 public:
  void gauge(std::string_view name, int64_t value) { metric(name, "gauge", value); }
  void counter(std::string_view name, int64_t value) { metric(name, "counter", value); }
  void gauge(std::string_view name, const std::atomic<uint64_t>& cell) {
    metric(name, "gauge", int64_t(cell.load()));
  }
  void counter(std::string_view name, const std::atomic<uint64_t>& cell) {
    metric(name, "counter", int64_t(cell.load()));
  }
  // Moves the text out, so this is the last call to make on an Exposition.
  std::string take() { return std::move(out_); }

 private:
  // The name goes in unescaped and must already be a valid metric name without the prefix. Write
  // each name once per exposition, since every call adds its own type line.
  void metric(std::string_view name, std::string_view kind, int64_t value) {
    out_ += "# TYPE tavrin_relay_";
    out_ += name;
    out_ += ' ';
    out_ += kind;
    out_ += "\ntavrin_relay_";
    out_ += name;
    out_ += ' ';
    out_ += std::to_string(value);
    out_ += '\n';
  }
  std::string out_;
};

}  // namespace

// Without stats the page is still complete for everything that comes from the counters.
// admin_stats_available is then 0, which tells a reader that the zeros in pending_envelopes and
// rejected_quota_total mean "unknown" and not "none".
std::string render_metrics(const std::optional<messenger_relay_store::AdminStats>& stats,
                           uint64_t db_bytes, uint64_t db_bytes_limit) {
  const RelayCounters& c = counters();
  Exposition m;
  m.gauge("up", 1);
  m.gauge("db_bytes", int64_t(db_bytes));
  m.gauge("pending_envelopes", stats ? stats->stored_envelopes : 0);
  m.gauge("admin_stats_available", stats ? 1 : 0);
  m.counter("rejected_quota_total", stats ? stats->rejected_quota : 0);
  // These series are left out when there are no stats, unlike the two above that fall back to 0.
  if (stats) {
    m.gauge("mailboxes_total", stats->total_mailboxes);
    m.gauge("stored_bytes", stats->stored_bytes);
    m.gauge("stored_blob_bytes", stats->stored_blob_bytes);
    m.gauge("prekeys_total", stats->total_prekeys);
    m.counter("accepted_envelopes_total", stats->accepted_envelopes);
    m.counter("enqueue_v2_duplicate_receipts_total", stats->duplicate_receipts);
    m.counter("expired_envelopes_total", stats->expired_envelopes);
  }
  m.gauge("db_bytes_limit", int64_t(db_bytes_limit));
  m.counter("gc_reclaimed_bytes_total", c.gc_reclaimed_bytes);
  m.counter("poll_requests_total", c.poll_requests);
  m.counter("poll_service_micros_total", c.poll_service_micros);
  // Names are matched to c.replication by index, so their order must follow the order of its
  // cells, and there must be at least as many names as cells: the loop below is bounded by the
  // cells and would read past the end of this array. A new cell needs its name added at the same
  // position.
  static constexpr std::string_view kReplication[] = {"replication_runs_total",
                                                      "replication_copies_wanted_total",
                                                      "replication_copies_accepted_total",
                                                      "replication_short_runs_total",
                                                      "replication_retries_total",
                                                      "replication_peer_failures_total",
                                                      "replication_peer_no_mailbox_total",
                                                      "replication_budget_dropped_total"};
  for (size_t i = 0; i < c.replication.size(); ++i) m.counter(kReplication[i], c.replication[i]);
  m.gauge("announce_enabled", c.announce_enabled);
  m.gauge("announce_last_success_unix", c.announce_last_ok);
  m.gauge("tip_height", c.tip_height);
  m.gauge("tip_height_known", c.tip_known);
  // Constants here: this and build_id_hash report 0 whatever the state of the relay.
  m.gauge("build_stamped", 0);
  m.gauge("build_id_hash", 0);
  m.gauge("membership_roster_active", c.membership_active);
  m.gauge("membership_roster_epoch", c.membership_epoch);
  m.gauge("membership_identity_readable", c.membership_identity_readable);
  // decide_membership stores the enum value plus one in this cell, so subtract one to get back to
  // the state.
  m.gauge("membership_state", c.membership_state);
  m.counter("membership_refreshes_total", c.membership_refreshes);
  m.counter("membership_transitions_total", c.membership_transitions);
  m.gauge("membership_roster_remembered", c.roster_remembered);
  m.gauge("list_mirror_running", c.mirror_running);
  m.gauge("list_mirror_last_success_unix", c.mirror_last_ok);
  m.counter("list_expired_refusals_total", c.list_expired_refusals);
  m.counter("list_not_yet_valid_refusals_total", c.list_not_yet_valid_refusals);
  m.counter("list_accept_expired_refusals_total", c.list_accept_expired_refusals);
  m.counter("list_accept_not_yet_valid_refusals_total", c.list_accept_not_yet_valid_refusals);
  m.counter("list_accept_window_closed_refusals_total", c.list_accept_window_closed_refusals);
  m.counter("list_window_closed_refusals_total", c.list_window_closed_refusals);
  m.counter("onion_forwarded_total", c.onion_forwarded);
  m.counter("onion_poll_forwarded_total", c.onion_poll_forwarded);
  m.counter("onion_forward_refused_total", c.onion_forward_refused);
  m.counter("onion_poll_forward_refused_total", c.onion_poll_forward_refused);
  // Beyond the relay's own set: the longest holds of the store's writer and of the descriptor
  // cache's in the last descriptor harvest pass, and connections of either listener ended by a
  // fault (an exception met while reading, handling or answering one request).
  m.gauge("descriptor_harvest_lock_max_micros", c.descriptor_lock_max_micros);
  m.gauge("descriptor_harvest_cache_lock_max_micros", c.descriptor_cache_lock_max_micros);
  m.counter("connection_faults_total", int64_t(http::server::connection_faults()));
  return m.take();
}

std::shared_ptr<http::server::Router> build_metrics_router(StoreHandle store) {
  auto router = std::make_shared<http::server::Router>();
  router->route("GET", "/metrics", [store](http::server::Request, http::server::Responder reply) {
    // The responder is moved into the callback, which answers from the store's reader. The lambda
    // has to be mutable, because sending consumes the captured responder.
    store->read([reply = std::move(reply)](RelayStore& s) mutable {
      std::optional<messenger_relay_store::AdminStats> stats;
      // A failed read of the statistics leaves stats empty, and a failed size read leaves db_bytes
      // at 0. Neither fails the scrape, which still answers 200, so that the counters stay visible
      // when the store cannot be read.
      if (auto read = s.admin_stats()) stats = *read;
      uint64_t db_bytes = 0;
      if (auto size = s.db_size_bytes()) db_bytes = *size;
      std::move(reply).send(http::server::Response::with_body(
          200, "text/plain; version=0.0.4",
          render_metrics(stats, db_bytes, s.limits().max_db_bytes)));
    });
  });
  return router;
}

}  // namespace messenger_relay_server
