// The relay's mirror of the registry's signed relay list: a background task fetches the list
// at start and then at a fixed interval, checks its validity window, the unanchored (D-374)
// window and its freshness, and stores the accepted bytes unchanged in the store; the route
// GET /v1/registry/relay-list then serves them while they stay servable. Signatures are the
// clients' to check. The store functions run under the store lock their caller holds; the
// window cell and the counters are atomics any thread may read.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "base/bytes.h"
#include "base/result.h"
#include "http/client.h"
#include "messenger_relay_server/relay_services.h"
#include "messenger_relay_server/shared_store.h"

namespace messenger_relay_server::relay_list_mirror {

inline constexpr std::string_view kCachedKey = "relay_list_v2_cached";
inline constexpr std::string_view kFloorKey = "relay_list_v2_cached_floor";
inline constexpr uint64_t kDefaultIntervalSecs = 900;
inline constexpr std::string_view kNoChainRelaysYet = "no-chain-relays-yet";

// The relay's view of the chain at one moment.
struct ChainView {
  std::optional<int64_t> window_until;  // the D-374 window's end height
  std::optional<uint64_t> tip;          // the chain tip, when known

  bool admits_window() const;
  // "ChainView { window_until: Some(n), tip: None }".
  std::string debug() const;
  bool operator==(const ChainView&) const = default;
};

// From the window cell and the chain-tip cells at this moment.
ChainView current_view();
// Why the view does not admit the window.
std::string window_closed_why(const ChainView& view);
// "1970-01-01T00:00:00Z" for 0; negative seconds are before 1970.
std::string utc_rfc3339(int64_t secs);

struct ListRefusal {
  enum class Kind : uint8_t {
    Unparsable,
    NoEndpoints,
    NotNewer,
    StoreRefused,
    NotYetValid,   // at: valid_from
    Expired,       // at: valid_until
    WindowClosed,  // view, placements
  };
  Kind kind;
  int64_t at = 0;
  ChainView view;
  uint64_t placements = 0;

  std::string detail() const;
  bool operator==(const ListRefusal&) const = default;
};

struct ServeRefusal {
  enum class Kind : uint8_t { NothingCached, Unparsable, Expired, NotYetValid, NoEndpoints, WindowClosed };
  Kind kind;
  int64_t at = 0;  // valid_until or valid_from
  uint64_t epoch = 0;
  uint32_t version = 0;
  ChainView view;
  uint64_t placements = 0;

  std::string reason() const;
  bool operator==(const ServeRefusal&) const = default;
};

struct Servable {
  std::string bytes;
  std::optional<std::string> state;  // "x-tavrin-relay-list-state"
};

// Stores a fetched list unless it is refused: the endpoint count it names (disabled included).
base::Result<uint64_t, ListRefusal> accept_list_bytes_in_view(RelayStore& store,
                                                              base::ByteView body, int64_t now,
                                                              const ChainView& view);
// accept_list_bytes_in_view at this moment and view, keeping the mirror's cells.
base::Result<uint64_t, ListRefusal> mirror_tick(RelayStore& store, base::ByteView body);
// Whether the stored list may be served now.
base::Result<Servable, ServeRefusal> servable_list_in_view(RelayStore& store, int64_t now,
                                                           const ChainView& view);

// The route's decision, with the view the route computed.
RelayListSource relay_list_source();

// The window end for the mirror's view: a value above 0, else none.
void set_list_window(std::optional<int64_t> until);
// TAVRIN_RELAY_LIST_MIRROR_INTERVAL_SECS in whole seconds; 900 when unset, unreadable or 0.
uint64_t mirror_interval_from_env();
std::string mirror_boot_status(std::optional<std::string_view> registry, uint64_t interval_secs);

// One fetch and its line. The request names the tag of the held list, so that an unchanged list
// costs the registry a 304 and no body, and offers to take the list compressed; the body limit
// is 16 MiB and room for each member of the verified roster (relay_list_body_cap).
void mirror_cycle(const http::Client& client, const std::string& url, const StoreHandle& store,
                  std::stop_token stop = {});
// Starts the mirror task; its first cycle runs at once, and it ends when its stop is requested,
// a fetch in flight included.
std::jthread spawn_list_mirror(StoreHandle store, std::string registry, uint64_t interval_secs);

}  // namespace messenger_relay_server::relay_list_mirror
