/*
 * Looks a name up in the first gateway's index and turns the answer into a status record; it also
 * supplies the config, relay and hex helpers used by other registration code. A lookup takes the
 * lease, reads the config under a brief lock, then asks the gateway with the lock released. A
 * missing name is a normal "not_found" answer, while a fault of the index request is an error.
 */
#include "app_lib/registration/tavid_lookup_commands.h"

#include <algorithm>

#include "app_lib/app_state.h"
#include "app_lib/blocking_command.h"
#include "app_lib/contacts/contact_links.h"
#include "app_lib/network_operation.h"
#include "base/encoding.h"
#include "base/utf8.h"
#include "messenger_app/face/registration.h"
#include "tavid_lookup_config.h"

namespace app_lib {
namespace {

namespace face = messenger_app::face;

}  // namespace

// A successful config has at least one gateway, which is what lets callers use targets.front()
// without a check.
base::Result<TavidLookupConfig, std::string> tavid_lookup_config(AppState& state) {
  auto backend = state.lock();
  if (!backend->db) return base::fail(std::string("locked"));
  face::Registration& registration = backend->face().registration();
  TavidLookupConfig config{registration.gateway_targets(*backend->db), backend->own_route(),
                           profile_network(*backend), &registration};
  if (config.targets.empty()) return base::fail(std::string(face::kNoGatewayConfigured));
  return config;
}

face::DocumentRelays document_relays(AppState& state, const RelayTarget& relay) {
  // The closure copies `relay` but holds `state` by reference, so AppState must outlive it. It
  // locks on each call and is therefore run with the lock free.
  return [&state, relay](std::string_view blob_id) {
    std::vector<std::string> bases;
    {
      auto backend = state.lock();
      // The profile can be closed by the time this runs, so a null store is passed rather than an
      // empty one dereferenced.
      bases = swarm_or_relay(backend->face().relays(), backend->db ? &*backend->db : nullptr,
                             blob_id, relay);
    }
    // The own relay goes last and is not repeated: {A, B} with relay C gives {A, B, C}, with relay
    // A it stays {A, B}. A blank relay adds nothing.
    if (!base::blank(relay.relay) && std::ranges::find(bases, relay.relay) == bases.end())
      bases.push_back(relay.relay);
    return bases;
  };
}

std::string tavid_to_hex(base::ByteView bytes) { return base::to_hex(bytes); }

std::optional<std::array<uint8_t, 32>> tavid_from_hex_32(std::string_view text) {
  // Two digits make a byte, so 64 digits fill the array exactly. The length is checked first
  // because the copy below has no bound of its own.
  if (text.size() != 64) return std::nullopt;
  auto bytes = base::from_hex(text);
  if (!bytes) return std::nullopt;
  std::array<uint8_t, 32> out{};
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

TavidNameLookup tavid_lookup_out(face::Registration& registration,
                                 const face::TavidNameAnswer& answer,
                                 std::string_view network_label) {
  if (!answer.hit)
    return TavidNameLookup{.status = "not_found", .indexed_height = answer.indexed_height};
  const face::TavidNameHit& hit = *answer.hit;
  TavidNameLookup out{.status = "found",
                      .name = hit.name,
                      .found = true,
                      .owner_key_hash = tavid_to_hex(hit.owner_key_hash),
                      .txid = hit.txid,
                      .vout = hit.vout,
                      .height = hit.height,
                      .block_hash = hit.block_hash,
                      .reveal_script_hex = hit.reveal_script_hex,
                      .later_claims = hit.later_claims,
                      .indexed_height = hit.indexed_height};
  // If no address can be made from the hash, owner_address keeps its default; the answer is still
  // "found" and carries the hash.
  if (auto address = registration.tavid_owner_address(hit.owner_key_hash, network_label))
    out.owner_address = std::move(address).value();
  return out;
}

base::Result<TavidNameLookup, std::string> lookup_tavid_name(AppState& state,
                                                             std::string_view name) {
  auto lease = TRY(begin_network_operation(state));
  TavidLookupConfig config = TRY(tavid_lookup_config(state));
  auto outcome = config.registration->ask_tavid_name_index(config.targets.front(), name,
                                                          config.relay.transport);
  if (!outcome) return base::fail(std::move(outcome).error().words);
  return tavid_lookup_out(*config.registration, *outcome, config.network);
}

base::Result<TavidNameLookup, std::string> tavid_lookup_name(const AppHandle& app,
                                                             std::string_view name) {
  return on_blocking_pool(app, "tavid_lookup_name",
                          [name](AppState& state) { return lookup_tavid_name(state, name); });
}

}  // namespace app_lib
