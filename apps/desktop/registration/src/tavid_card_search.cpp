/*
 * Finds the card behind a name in two ways. A search asks the first gateway's name index, resolves
 * the hit to the owner's registration card, refuses the user's own card and offers any other to be
 * kept. The reveal path derives the owner from a reveal script instead of the index, and returns
 * name, address and mailbox without keeping the card. Both hold a network lease throughout but
 * lock AppState only for short steps, because the relay lookup used while resolving takes that
 * lock itself.
 */
#include <optional>
#include <string>
#include <variant>

#include "app_lib/app_handle.h"
#include "app_lib/app_state.h"
#include "app_lib/blocking_command.h"
#include "app_lib/contacts/contact_mailbox.h"
#include "app_lib/network_operation.h"
#include "app_lib/page_refusal.h"
#include "app_lib/registration/tavid_lookup_commands.h"
#include "base/encoding.h"
#include "base/placeholder.h"
#include "base/utf8.h"
#include "messenger_app/face/registration.h"
#include "tavid_lookup_config.h"

namespace app_lib {
namespace {

namespace face = messenger_app::face;
using FaultKind = face::TavidLookupFault::Kind;

// The owner's wallet holds no card to add: said about the name, not about "this wallet".
std::string about_the_name(const face::Error& error, std::string_view name) {
  using Kind = face::RegistrationError;
  // get_if gives null when the error holds another type, so whatever is not one of the two wallet
  // cases falls through to page_refusal.
  const auto* kind = std::get_if<Kind>(&error.kind);
  if (kind && *kind == Kind::NoRegistrationForWallet)
    return base::with_value(kNameOwnerUnregistered, name);
  if (kind && *kind == Kind::NoActiveRegistrationForWallet)
    return base::with_value(kNameOwnerRetired, name);
  return page_refusal(error);
}

}  // namespace

// The own-mailbox check comes before keeping, so a card recognised as the user's own is not
// stored. An empty mailbox skips that check. The returned card carries the mailbox as received,
// not trimmed.
base::Result<DiscoveredCard, std::string> accept_discovered_card(
    AppState& state, const face::RegistrationCard& card) {
  const std::string_view mailbox = base::trim(card.mailbox);
  {
    auto backend = state.lock();
    if (!mailbox.empty() && is_self_mailbox(*backend, mailbox))
      return base::fail(std::string(kThatIsYou));
  }
  {
    // What cannot be kept is resolved another time; the answer stands.
    auto backend = state.lock();
    // If the profile has been closed in the meantime, the card is still returned, just not kept.
    if (backend->db) backend->face().registration().keep_discovered_card(*backend->db, card);
  }
  return DiscoveredCard{.mailbox = card.mailbox,
                        .identity_pubkey = card.identity_pubkey_hex,
                        .commitment = card.commitment_hex,
                        .height = card.height,
                        .is_request = card.is_private};
}

// An empty optional means the index answered without a hit; a failure means the search broke off
// or the card was refused. It takes no lease itself: find_tavid_name holds one around it.
base::Result<std::optional<DiscoveredCard>, std::string> tavid_find_card(AppState& state,
                                                                         std::string_view name) {
  TavidLookupConfig config = TRY(tavid_lookup_config(state));
  if (config.relay.relay.empty()) return base::fail(std::string(kRelayNotSet));
  // tavid_lookup_config refuses an empty gateway list, so front() has an element.
  auto outcome = config.registration->ask_tavid_name_index(config.targets.front(), name,
                                                          config.relay.transport);
  if (!outcome) {
    if (outcome.error().kind == FaultKind::InvalidName) return base::fail(outcome.error().text);
    return base::fail(outcome.error().words);
  }
  if (!outcome->hit) return std::optional<DiscoveredCard>();
  const face::TavidNameHit& hit = *outcome->hit;
  // Name and owner hash come from the hit, not from what was typed, so the card is resolved for
  // the entry the index returned.
  auto resolution = config.registration->resolve_tavid_name(
      config.targets.front(), document_relays(state, config.relay), config.relay.transport,
      config.network, hit.name, hit.owner_key_hash);
  if (!resolution) return base::fail(about_the_name(resolution.error(), hit.name));
  return std::optional<DiscoveredCard>(TRY(accept_discovered_card(state, resolution->card)));
}

base::Result<DiscoveredCard, std::string> find_tavid_name(AppState& state, std::string_view name) {
  auto lease = TRY(begin_network_operation(state));
  auto card = TRY(tavid_find_card(state, name));
  if (!card) return base::fail(base::with_value(kNameNotOnChain, base::trim(name)));
  return std::move(*card);
}

base::Result<TavidResolveOut, std::string> resolve_tavid_reveal(
    AppState& state, std::string_view name, std::string_view reveal_script_hex) {
  auto lease = TRY(begin_network_operation(state));
  auto script = base::from_hex(base::trim(reveal_script_hex));
  if (!script) return base::fail(std::string("reveal_script_hex is not hex"));
  // The temporary lock lasts for this call only and is released before the block below locks
  // again. A refusal here ends the command before the gateways are read.
  auto owner =
      TRY(worded(state.lock()->face().registration().tavid_owner_from_reveal(name, *script)));

  std::vector<std::string> targets;
  RelayTarget relay;
  std::string network;
  face::Registration* registration = nullptr;
  {
    auto backend = state.lock();
    if (!backend->db) return base::fail(std::string("locked"));
    registration = &backend->face().registration();
    targets = registration->gateway_targets(*backend->db);
    relay = backend->own_route();
    network = profile_network(*backend);
  }
  // Only the first gateway: the owner's card is fetched once, with no failover.
  if (targets.empty()) return base::fail(std::string(kNoGatewayForResolve));
  auto resolution = TRY(worded(registration->resolve_tavid_name(
      targets.front(), document_relays(state, relay), relay.transport, network, name, owner)));
  return TavidResolveOut{std::move(resolution.name), std::move(resolution.owner_address),
                         std::move(resolution.card.mailbox)};
}

base::Result<DiscoveredCard, std::string> tavid_find_name(const AppHandle& app,
                                                          std::string_view name) {
  // The capture copies the view, not the characters, so the caller's text must stay alive until
  // the pool has run this.
  return on_blocking_pool(app, "tavid_find_name",
                          [name](AppState& state) { return find_tavid_name(state, name); });
}

base::Result<TavidResolveOut, std::string> tavid_resolve_name(const AppHandle& app,
                                                              std::string_view name,
                                                              std::string_view reveal_script_hex) {
  return on_blocking_pool(app, "tavid_resolve_name", [&](AppState& state) {
    return resolve_tavid_reveal(state, name, reveal_script_hex);
  });
}

}  // namespace app_lib
