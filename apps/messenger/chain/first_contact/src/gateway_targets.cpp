/*
 * Turns the gateway and anchor lists of a bootstrap file into targets with normalised bases and
 * parsed pins. Both lists are reduced to the same Entry form and pass through targets_of, so they
 * obey one set of rules. An entry whose pin cannot be read is reported as refused and does not
 * become an unpinned target.
 */
#include "messenger_app/first_contact/gateway_targets.h"

#include <algorithm>

#include "base/debug_text.h"
#include "messenger_app/swarm_routing/pin_book.h"

namespace messenger_app::first_contact {

using messenger_registration::bootstrap::BootstrapGateway;
using messenger_registration::bootstrap::TavrinBootstrapV1;

namespace {

// One entry of either list: its base and its pin text, as the file gives them.
struct Entry {
  // Both members refer to the caller's strings, so an Entry must not outlive the list it was made
  // from.
  std::string_view base;
  const std::optional<std::string>& pin_text;
};

GatewayTargets targets_of(std::span<const Entry> entries) {
  GatewayTargets out;
  for (const Entry& entry : entries) {
    std::string key = base_key(entry.base);
    if (key.empty()) continue;
    // The first accepted entry for a base wins, and a later one is skipped even if its pin
    // differs. Refused entries are not searched, so a base with a bad pin can still be accepted
    // from a later entry.
    if (std::ranges::any_of(out.targets, [&](const auto& seen) { return seen.url == key; }))
      continue;
    // An absent pin and an unreadable one are kept apart: the first gives a target without a pin,
    // the second a refusal that quotes the text.
    if (!entry.pin_text) {
      out.targets.push_back({std::move(key), std::nullopt});
    } else if (auto pin = SpkiPin::from_hex(*entry.pin_text)) {
      out.targets.push_back({std::move(key), *pin});
    } else {
      out.refused.push_back(
          {std::move(key), "spki_sha256 не 64 hex: " + base::debug_quoted(*entry.pin_text)});
    }
  }
  return out;
}

}  // namespace

std::string base_key(std::string_view base) { return swarm_routing::normalise_base(base); }

// No check is made for an empty base, so the url may be empty; the handshake loops skip such
// targets.
GatewayTarget GatewayTarget::unpinned(std::string_view base) {
  return {base_key(base), std::nullopt};
}

GatewayTargets gateway_targets_from_list(std::span<const BootstrapGateway> gateways) {
  std::vector<Entry> entries;
  entries.reserve(gateways.size());
  for (const auto& gateway : gateways) entries.push_back({gateway.url, gateway.spki_sha256});
  return targets_of(entries);
}

GatewayTargets gateway_targets_from_file(const TavrinBootstrapV1& file) {
  return gateway_targets_from_list(file.gateways);
}

GatewayTargets anchor_targets_from_file(const TavrinBootstrapV1& file) {
  std::vector<Entry> entries;
  // Anchors that the file does not count as quorum-capable never become targets.
  for (const auto* anchor : file.quorum_capable_anchors())
    entries.push_back({anchor->endpoint, anchor->spki_sha256});
  return targets_of(entries);
}

}  // namespace messenger_app::first_contact
