/*
 * Mirrors the signed relay list from a registry into the relay's store and decides whether the
 * stored copy may be served. A background thread runs fetch cycles; each accepted body is stored
 * together with an (epoch, version) floor that keeps older lists from replacing it. Validity dates
 * and the placement window are checked on acceptance and again on serving, because both the clock
 * and the chain height move in between. Fetching and serving meet in the store, while the window
 * end, chain tip and mirror health pass through the shared counters. Refusals are typed values
 * that are turned into text only where they are reported.
 */
#include "messenger_relay_server/relay_list_mirror.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "base/stoppable_pause.h"
#include "json/codec.h"
#include "http/capped_body.h"
#include "messenger_registration/relay_list_cap.h"
#include "messenger_registration/relay_list_tag.h"
#include "messenger_registration/relays.h"
#include "messenger_registration/roster.h"
#include "messenger_relay_server/console_lines.h"
#include "messenger_relay_server/counters.h"
#include "messenger_relay_server/env.h"
#include "messenger_relay_server/membership.h"
#include "messenger_relay_server/response_body.h"

namespace messenger_relay_server::relay_list_mirror {

namespace {

using messenger_registration::relays::ListWindow;
using messenger_registration::relays::SignedRelayListV2;
using ListKind = ListRefusal::Kind;
using ServeKind = ServeRefusal::Kind;

// Drops the parser's error, since both callers report just that the bytes are not a list.
std::optional<SignedRelayListV2> parse_list(base::ByteView bytes) {
  auto parsed = wire_json::from_json<SignedRelayListV2>(bytes);
  if (!parsed) return std::nullopt;
  return std::move(parsed).value();
}

// Endpoints that stand in for roster leaves: a 32-byte key, not all zero, equal to the
// placement.
uint64_t window_placements(const SignedRelayListV2& list) {
  // The length test comes first, and the comparison with placement_id also requires equal lengths.
  // A non-zero count makes both the accept and the serve path demand an open window.
  return uint64_t(std::ranges::count_if(list.list.endpoints, [](const auto& e) {
    return e.relay_pubkey.size() == 32 &&
           std::ranges::any_of(e.relay_pubkey, [](uint8_t b) { return b != 0; }) &&
           std::ranges::equal(e.relay_pubkey, e.placement_id);
  }));
}

// Ordering follows the member order, epoch before version, so (2, 0) is greater than (1, 9).
// Swapping the fields would change which lists count as newer.
struct Floor {
  uint64_t epoch = 0;
  uint64_t version = 0;
  auto operator<=>(const Floor&) const = default;
};

// A floor that is absent, unreadable or not exactly 16 bytes reads as (0, 0). Since acceptance
// needs a strictly greater pair, a list at (0, 0) is refused even by an empty store.
Floor read_floor(RelayStore& store) {
  auto stored = store.get_meta(kFloorKey);
  if (!stored || !*stored || (*stored)->size() != 16) return {};
  auto u64_at = [&](size_t at) {
    uint64_t value = 0;
    // Most significant byte first, matching floor_bytes: the epoch occupies bytes 0 to 7 and the
    // version bytes 8 to 15.
    for (size_t i = 0; i < 8; ++i) value = (value << 8) | (**stored)[at + i];
    return value;
  };
  return {u64_at(0), u64_at(8)};
}

// Must stay the exact inverse of read_floor. Epoch 1 with version 2 gives sixteen bytes that are
// zero except for byte 7, which is 1, and byte 15, which is 2.
base::Bytes floor_bytes(Floor floor) {
  base::Bytes out;
  for (uint64_t value : {floor.epoch, floor.version}) {
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(uint8_t(value >> shift));
  }
  return out;
}

std::string some(const std::optional<int64_t>& value) {
  return value ? "Some(" + std::to_string(*value) + ")" : "None";
}

int64_t now_signed() { return static_cast<int64_t>(now_secs()); }

using detail::status_line;
using detail::warning_line;

// Translates the serving result into the decision type handed out by relay_list_source. A success
// fills the list and its optional state, a refusal fills the refusal kind and reason, and never
// both.
RelayListDecision decision_of(base::Result<Servable, ServeRefusal> servable) {
  RelayListDecision decision;
  if (servable) {
    decision.list = std::move(servable->bytes);
    decision.state = std::move(servable->state);
    return decision;
  }
  using Refusal = RelayListDecision::Refusal;
  switch (servable.error().kind) {
    case ServeKind::NothingCached:
      decision.refusal = Refusal::NoList;
      break;
    case ServeKind::Unparsable:
      decision.refusal = Refusal::Unreadable;
      break;
    case ServeKind::Expired:
      decision.refusal = Refusal::Expired;
      break;
    case ServeKind::NotYetValid:
      decision.refusal = Refusal::NotYetValid;
      break;
    case ServeKind::NoEndpoints:
      decision.refusal = Refusal::NoEndpoints;
      break;
    case ServeKind::WindowClosed:
      decision.refusal = Refusal::WindowClosed;
      break;
  }
  decision.reason = servable.error().reason();
  return decision;
}

}  // namespace

bool ChainView::admits_window() const {
  // Without a known tip the window counts as closed. A tip above INT64_MAX is refused as well,
  // because the signed conversion on the next line would not preserve it.
  if (!tip || *tip > uint64_t(INT64_MAX)) return false;
  return messenger_registration::roster::unanchored_window_admits(window_until, int64_t(*tip));
}

std::string ChainView::debug() const {
  std::string tip_text = tip ? "Some(" + std::to_string(*tip) + ")" : "None";
  return "ChainView { window_until: " + some(window_until) + ", tip: " + tip_text + " }";
}

// Builds the view from counters that use plain numbers for absence: a window end of 0 means no
// window, and the tip is taken only when tip_known is 1, so a real height of 0 is still a known
// tip.
ChainView current_view() {
  ChainView view;
  if (int64_t until = counters().list_window_until.load(); until > 0) view.window_until = until;
  if (counters().tip_known.load() == 1) view.tip = counters().tip_height.load();
  return view;
}

// Only words the refusal and does not test the window itself; it is called for refusals where
// admits_window() was already false.
std::string window_closed_why(const ChainView& view) {
  if (!view.tip) return "this relay does not know its chain height (fail-closed)";
  if (view.window_until) {
    return "tip=" + std::to_string(*view.tip) + ", window end " +
           std::to_string(*view.window_until) + ": the window is closed";
  }
  return "tip=" + std::to_string(*view.tip) + ", this network has no D-374 window";
}

std::string utc_rfc3339(int64_t secs) {
  // Rounds towards minus infinity, because plain division would put times before 1970 on the wrong
  // day. For -1 second this gives day -1 and a rest of 86399, that is 23:59:59 on 1969-12-31.
  int64_t days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
  int64_t rest = secs - days * 86400;
  // Days to a proleptic Gregorian date, counting 400-year eras from 0000-03-01.
  int64_t z = days + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t year = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t day = doy - (153 * mp + 2) / 5 + 1;
  // Months are counted from March, so 10 and 11 are January and February and belong to the next
  // calendar year. For day 0, mp is 10, which gives month 1, and the year goes from 1969 to 1970.
  int64_t month = mp < 10 ? mp + 3 : mp - 9;
  if (month <= 2) ++year;
  char text[160];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", (long long)year,
                (long long)month, (long long)day, (long long)(rest / 3600),
                (long long)(rest % 3600 / 60), (long long)(rest % 60));
  return text;
}

// Which fields carry meaning depends on the kind: "at" is set for the two date refusals, while the
// view and the placement count are set for WindowClosed.
std::string ListRefusal::detail() const {
  switch (kind) {
    case ListKind::Unparsable:
      return "not a SignedRelayListV2";
    case ListKind::NoEndpoints:
      return "the list names no endpoints";
    case ListKind::NotNewer:
      return "(epoch, version) is not newer than what is already cached";
    case ListKind::StoreRefused:
      return "the store refused the write";
    case ListKind::NotYetValid:
      return "the list is not valid yet (its window has not opened) — valid_from=" +
             std::to_string(at) + " (" + utc_rfc3339(at) + "); the cached list is kept";
    case ListKind::Expired:
      return "the list has already expired — valid_until=" + std::to_string(at) + " (" +
             utc_rfc3339(at) + "); the cached list is kept";
    case ListKind::WindowClosed:
      return "D-374 window closed: the list carries window placements and the window is not open "
             "at this relay's chain height — " +
             std::to_string(placements) + " window placement(s), " + window_closed_why(view) +
             "; nothing is cut out of a signed list, the cached list is kept";
  }
  return "ListRefusal";
}

// Epoch and version identify the cached list in the text. They are left out for NothingCached and
// Unparsable, where no list could be read to supply them.
std::string ServeRefusal::reason() const {
  std::string tail = "epoch=" + std::to_string(epoch) + ", version=" + std::to_string(version);
  switch (kind) {
    case ServeKind::NothingCached:
      return "no signed relay list cached on this relay yet";
    case ServeKind::Unparsable:
      return "the cached relay list does not parse as SignedRelayListV2; waiting for a newer one "
             "from the registry";
    case ServeKind::Expired:
      return "signed relay list expired at " + utc_rfc3339(at) +
             " (valid_until=" + std::to_string(at) + ", " + tail +
             "); waiting for a newer one from the registry";
    case ServeKind::NotYetValid:
      return "signed relay list is not valid until " + utc_rfc3339(at) +
             " (valid_from=" + std::to_string(at) + ", " + tail +
             "); it will be served once its window opens";
    case ServeKind::NoEndpoints:
      return "the cached signed relay list names no endpoints (" + tail +
             ") and the D-374 window is not open at a known chain height; waiting for a list that "
             "names relays";
    case ServeKind::WindowClosed:
      return "D-374 window closed: the cached signed relay list carries " +
             std::to_string(placements) + " window placement(s) (" + tail + ") and " +
             window_closed_why(view) + "; waiting for an anchored list from the registry";
  }
  return "ServeRefusal";
}

// Runs the checks that need no store access first, then compares and writes inside a batch. On
// success it returns the number of endpoints, where 0 means an empty list accepted because the
// window is open.
base::Result<uint64_t, ListRefusal> accept_list_bytes_in_view(RelayStore& store,
                                                              base::ByteView body, int64_t now,
                                                              const ChainView& view) {
  auto list = parse_list(body);
  if (!list) return base::fail(ListRefusal{ListKind::Unparsable});
  // A list that serves nobody passes only if it has no endpoints at all and the window is open.
  // One that names endpoints yet serves nobody is refused whatever the window says.
  if (list->serves_nobody() && !(list->list.endpoints.empty() && view.admits_window())) {
    return base::fail(ListRefusal{ListKind::NoEndpoints});
  }
  // The dates are judged before the floor, so a cached list offered again after its expiry is
  // refused as Expired and not as NotNewer.
  switch (list->window_at(now)) {
    case ListWindow::NotYetValid:
      return base::fail(ListRefusal{ListKind::NotYetValid, list->delegation.not_before});
    case ListWindow::Expired:
      return base::fail(ListRefusal{ListKind::Expired, list->valid_until()});
    case ListWindow::Valid:
      break;
  }
  // One window placement is enough to refuse the whole list while the window is closed; the
  // endpoints are not filtered.
  if (uint64_t placements = window_placements(*list); placements > 0 && !view.admits_window()) {
    return base::fail(ListRefusal{ListKind::WindowClosed, 0, view, placements});
  }
  // The list and its floor change in one transaction, taken before the floor is read: a list
  // stored without its floor would let an older one replace it.
  if (!store.begin_batch()) return base::fail(ListRefusal{ListKind::StoreRefused});
  Floor offered{list->epoch, list->list.version};
  // Equality is refused too. With a floor of (5, 3), the pair (5, 3) is not newer, while (5, 4)
  // and (6, 0) are accepted.
  if (offered <= read_floor(store)) {
    store.abandon_batch();
    return base::fail(ListRefusal{ListKind::NotNewer});
  }
  // The body is stored byte for byte as received, since the tag and the served text are both
  // derived from these bytes.
  if (!store.put_meta(kCachedKey, body) || !store.put_meta(kFloorKey, floor_bytes(offered))) {
    store.abandon_batch();
    return base::fail(ListRefusal{ListKind::StoreRefused});
  }
  if (!store.commit_batch()) return base::fail(ListRefusal{ListKind::StoreRefused});
  return uint64_t(list->list.endpoints.size());
}

// Accepts a body against the current clock and counters and keeps the mirror's statistics. The
// result is passed on unchanged, so the caller can still report the refusal.
base::Result<uint64_t, ListRefusal> mirror_tick(RelayStore& store, base::ByteView body) {
  auto stored = accept_list_bytes_in_view(store, body, now_signed(), current_view());
  // NotNewer counts as a healthy contact: the registry answered with a list that passed the other
  // checks and simply brought nothing new.
  if (stored || stored.error().kind == ListKind::NotNewer) {
    counters().mirror_last_ok.store(now_secs());
    return stored;
  }
  switch (stored.error().kind) {
    case ListKind::NotYetValid:
      counters().list_accept_not_yet_valid_refusals.fetch_add(1);
      break;
    case ListKind::Expired:
      counters().list_accept_expired_refusals.fetch_add(1);
      break;
    case ListKind::WindowClosed:
      counters().list_accept_window_closed_refusals.fetch_add(1);
      break;
    // The remaining kinds have no counter here; they reach the operator only through the warning
    // in mirror_cycle.
    default:
      break;
  }
  return stored;
}

// Judges the cached list afresh for the given time and view. A refusal leaves the stored bytes in
// place, so a list held back for its dates or the window can be served later if the conditions
// change.
base::Result<Servable, ServeRefusal> servable_list_in_view(RelayStore& store, int64_t now,
                                                           const ChainView& view) {
  auto stored = store.get_meta(kCachedKey);
  if (!stored || !*stored || (*stored)->empty()) {
    return base::fail(ServeRefusal{ServeKind::NothingCached});
  }
  auto list = parse_list(**stored);
  if (!list) return base::fail(ServeRefusal{ServeKind::Unparsable});
  uint64_t epoch = list->epoch;
  uint32_t version = list->list.version;
  switch (list->window_at(now)) {
    case ListWindow::NotYetValid:
      return base::fail(
          ServeRefusal{ServeKind::NotYetValid, list->delegation.not_before, epoch, version});
    case ListWindow::Expired:
      return base::fail(ServeRefusal{ServeKind::Expired, list->valid_until(), epoch, version});
    case ListWindow::Valid:
      break;
  }
  // A list accepted while the window was open stops being served once the tip passes out of the
  // window, or when the tip is not known.
  if (uint64_t placements = window_placements(*list); placements > 0 && !view.admits_window()) {
    return base::fail(ServeRefusal{ServeKind::WindowClosed, 0, epoch, version, view, placements});
  }
  // The stored bytes go out as they are; the parsed form serves only for the checks, because
  // re-encoding could alter what was signed.
  Servable servable{std::string(base::as_text(**stored)), std::nullopt};
  if (!list->list.endpoints.empty()) return servable;
  // An empty list inside an open window is a valid answer and carries a state text that explains
  // it; outside the window the same list is refused.
  if (view.admits_window()) {
    servable.state = std::string(kNoChainRelaysYet);
    return servable;
  }
  return base::fail(ServeRefusal{ServeKind::NoEndpoints, 0, epoch, version});
}

// Here the window and the tip come from the caller and not from the counters, so the answer
// depends only on the store and the arguments.
RelayListSource relay_list_source() {
  return [](RelayStore& store, uint64_t now, std::optional<int64_t> window_until,
            std::optional<uint64_t> tip) {
    ChainView view{window_until, tip};
    return decision_of(servable_list_in_view(store, static_cast<int64_t>(now), view));
  };
}

void set_list_window(std::optional<int64_t> until) {
  // Absent, zero and negative ends are all stored as 0, the value that current_view() reads as no
  // window.
  counters().list_window_until.store(until && *until > 0 ? *until : 0);
}

uint64_t mirror_interval_from_env() {
  auto text = env_text("TAVRIN_RELAY_LIST_MIRROR_INTERVAL_SECS");
  if (!text) return kDefaultIntervalSecs;
  auto value = parse_decimal(*text);
  // Unset, unparsable and zero values all fall back to the default, so the mirror loop is never
  // given a zero pause from the environment.
  return value && *value > 0 ? *value : kDefaultIntervalSecs;
}

std::string mirror_boot_status(std::optional<std::string_view> registry, uint64_t interval_secs) {
  if (registry) {
    return "relay-list mirror ON: забираю список у " + std::string(*registry) + " каждые " +
           std::to_string(interval_secs) +
           "с. Первая попытка сразу; до её успеха /v1/registry/relay-list отвечает 503 — это "
           "ожидаемо, а не поломка.";
  }
  return "relay-list mirror OFF: TAVRIN_RELAY_REGISTRY_URL не задан. Это реле НЕ станет точкой "
         "входа: на /v1/registry/relay-list оно будет отвечать 503, потому что списка у него не "
         "появится.";
}

namespace {

// The tag of the list the store holds, as the registry names the same bytes; none while nothing
// is held.
std::optional<std::string> held_tag(const StoreHandle& store) {
  // The lock covers only the read; the bytes are moved out and the tag is computed after it is
  // released.
  auto held = store->locked([](RelayStore& s) -> std::optional<base::Bytes> {
    auto stored = s.get_meta(kCachedKey);
    if (!stored || !*stored || (*stored)->empty()) return std::nullopt;
    return std::move(**stored);
  });
  if (!held) return std::nullopt;
  return messenger_registration::relays::relay_list_tag(*held);
}

// The list must name the verified roster's members: its body may be as large as they make it.
uint64_t list_cap() {
  auto roster = membership::last_verified_roster();
  // With no verified roster yet, the cap is the one computed for zero members.
  return messenger_registration::relays::relay_list_body_cap(roster ? roster->members.size() : 0);
}

}  // namespace

// One fetch attempt. Each failure prints a warning and returns with the cached list untouched,
// leaving the retry to the next cycle.
void mirror_cycle(const http::Client& client, const std::string& url, const StoreHandle& store,
                  std::stop_token stop) {
  http::Request request{.method = "GET", .url = url, .headers = {http::accept_compressed()}};
  // Sending the tag of the held bytes lets the registry answer 304 without a body. With nothing
  // held the header is omitted and the request is unconditional.
  if (auto tag = held_tag(store)) {
    request.headers.push_back(
        {std::string(messenger_registration::relays::kIfNoneMatchHeader), std::move(*tag)});
  }
  auto response = client.send(std::move(request), stop);
  if (!response) {
    warning_line("relay-list fetch failed (will retry): transport: " +
                 std::string(http::display(response.error())));
    return;
  }
  if (response->status() == 304) {
    // The registry still serves the held bytes: the mirror is as fresh as a fetch would make it.
    counters().mirror_last_ok.store(now_secs());
    return;
  }
  if (response->status() < 200 || response->status() > 299) {
    warning_line("relay-list fetch failed (will retry): HTTP " +
                 std::to_string(response->status()));
    return;
  }
  // The cap is worked out per fetch, so it follows the roster as membership refreshes change it.
  auto body = response_body::read_capped_body(std::move(*response), list_cap());
  if (!body) {
    warning_line("relay-list fetch failed (will retry): " + body.error());
    return;
  }
  ChainView view;
  auto stored = store->locked([&](RelayStore& s) {
    // This copy only feeds the status line below; mirror_tick reads the counters again for its own
    // decision. It is taken under the store lock, right before the tick.
    view = current_view();
    return mirror_tick(s, *body);
  });
  if (!stored) {
    warning_line("relay-list not accepted: " + stored.error().detail());
  } else if (*stored > 0) {
    status_line("relay-list mirrored: " + std::to_string(*stored) + " endpoint(s)");
  } else {
    status_line("relay-list mirrored: " + std::string(kNoChainRelaysYet) +
                " — the signed list names 0 relays inside the D-374 window (" + view.debug() +
                "); served as a state");
  }
}

// Starts the mirror thread, which owns its store handle and registry address. If no HTTP client
// can be created, the thread warns and ends without setting mirror_running.
std::jthread spawn_list_mirror(StoreHandle store, std::string registry, uint64_t interval_secs) {
  return std::jthread([store = std::move(store), registry = std::move(registry),
                       interval_secs](std::stop_token stop) {
    http::ClientOptions options;
    options.request_timeout = std::chrono::milliseconds(15000);
    auto client = http::Client::create(std::move(options));
    if (!client) {
      warning_line("relay-list mirror DISABLED: http client: " +
                   std::string(http::display(client.error())));
      return;
    }
    counters().mirror_running.store(1);
    std::string base = registry;
    while (!base.empty() && base.back() == '/') base.pop_back();
    const std::string url = base + "/v1/registry/relay-list";
    // The body runs before the pause, so the first fetch is immediate. The same stop token ends
    // the pause and is passed to the request.
    do {
      mirror_cycle(*client, url, store, stop);
    } while (base::pause_unless_stopped(std::chrono::seconds(interval_secs), stop));
  });
}

}  // namespace messenger_relay_server::relay_list_mirror
