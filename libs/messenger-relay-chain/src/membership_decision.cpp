/*
 * Decides whether this relay counts as a member of the relay roster and words the reason when it
 * does not. A chain answer takes precedence: a verified chain roster settles the matter by itself,
 * a chain error leaves the relay unlisted unless a fallback height was declared, and the roster
 * file is the ordinary source only where there is no chain source. Each resolve call first zeroes
 * the shared roster cells in counters() and then fills in what it managed to establish, so the
 * cells describe the latest attempt. The inner functions leave the state cell and the chain tip
 * alone; the outer resolve_membership_with_chain publishes both once the decision is final.
 */
#include "messenger_relay_server/membership_decision.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "messenger_relay_server/counters.h"

namespace messenger_relay_server::membership {

namespace {

// Runs before any input is examined, so that an early refusal cannot leave the epoch or active
// flag of a previous decision on show. Later steps raise a cell only after its fact is
// established.
void clear_roster_cells() {
  auto& c = counters();
  c.membership_active.store(0);
  c.membership_epoch.store(0);
  c.membership_identity_readable.store(0);
}

FileDecision unlisted(std::string why) { return {RelayMembership::Unlisted, "UNLISTED: " + why}; }

// Judges membership by the chain roster alone; the roster file is not consulted here even when the
// chain roster is empty or lacks this key. Expects the roster cells to have been cleared by the
// caller, because the path without an identity returns without writing the active or identity
// cell.
MembershipDecision chain_roster_decision(const VerifiedRoster& roster,
                                         const std::optional<IdentityKey>& identity) {
  auto& c = counters();
  // The epoch and the roster are recorded before the identity is looked at, so they are available
  // even when this relay cannot read its own key.
  c.membership_epoch.store(roster.epoch);
  note_verified_roster(roster);
  MembershipDecision decision{std::nullopt, RelayMembership::Unlisted, RosterSource::ChainTrst};
  if (!identity) {
    decision.message =
        "UNLISTED: цепной ростер получен и финализирован, но ключ relay_identity_v1 недоступен — "
        "членство установить нечем (это НЕ беда ростера)";
    return decision;
  }
  c.membership_identity_readable.store(1);
  note_my_identity(*identity);
  if (roster.has_member(*identity)) {
    c.membership_active.store(1);
    decision.state = RelayMembership::RosterActive;
    return decision;
  }
  c.membership_active.store(0);
  std::string epoch = std::to_string(roster.epoch);
  // An empty roster gets its own message because no relay key could match it, whereas a miss in a
  // populated roster points at this relay's identity.
  if (roster.members.empty()) {
    decision.message = "UNLISTED: " + std::string(kNoChainRelaysYet) +
                       " (проверенный состав цепи эпохи " + epoch +
                       " пуст) — членство из файла флота не берётся (D-165, D-415 п.2); реле "
                       "станет членом, когда его запись TREL войдёт в ростер цепи";
  } else {
    decision.message = "UNLISTED: ключ этого реле НЕ входит в " +
                       std::to_string(roster.members.size()) +
                       " член(ов) финализированной проекции TRST эпохи " + epoch +
                       " (проекция сошлась — расходится личность реле, а не цепь)";
  }
  return decision;
}

// Handles a chain roster that could not be obtained. The file is read only if three conditions
// hold in turn: a fallback height is declared, a roster file is configured, and the known tip has
// reached that height. Until then the decision stays Unlisted with source None, and the message
// names the condition that failed.
MembershipDecision chain_error_decision(const chain_roster::ChainRosterError& error,
                                        std::optional<int64_t> tip, const RosterFileOptions& file,
                                        const std::optional<IdentityKey>& identity,
                                        std::string_view listen_addr) {
  const std::string e = chain_roster::display(error);
  MembershipDecision decision{std::nullopt, RelayMembership::Unlisted, RosterSource::None};
  if (!file.legacy_from_height) {
    decision.message = "UNLISTED: цепной ростер не получен (" + e +
                       ") — файловый ростер НЕ ЧИТАЕТСЯ. Молчаливый файловый fallback снаружи "
                       "неотличим от работающего цепного ростера и потому запрещён; объявленный "
                       "откат — TAVRIN_RELAY_ROSTER_LEGACY_FROM_HEIGHT=<высота>";
    return decision;
  }
  const std::string h = std::to_string(*file.legacy_from_height);
  if (!file.roster_file || file.roster_file->empty()) {
    decision.message = "UNLISTED: цепной ростер не получен (" + e + "), откат объявлен с высоты " +
                       h + ", но перехватывать нечем — roster_file не задан";
    return decision;
  }
  // The declared height is unsigned while the tip is signed, so it is capped at INT64_MAX before
  // the cast; a larger value would otherwise turn negative and compare as already reached.
  const int64_t from = int64_t(std::min<uint64_t>(*file.legacy_from_height, INT64_MAX));
  // The declared height itself is included: with a fallback from 1000, a tip of 999 refuses the
  // file and a tip of 1000 reads it. With no known tip this comparison is skipped and the file is
  // consulted.
  if (tip && *tip < from) {
    decision.message = "UNLISTED: цепной ростер не получен (" + e +
                       "); откат на файловый ростер объявлен с высоты " + h + ", а цепь на высоте " +
                       std::to_string(*tip) + " — объявление ещё не вступило в силу, файл НЕ ЧИТАЕТСЯ";
    return decision;
  }
  // The file path clears the cells again and fills them from the file, so after a fallback the
  // epoch cell holds the file roster's epoch.
  auto by_file =
      resolve_membership_inner(file.roster_file, file.roster_root_pubkey, identity, listen_addr);
  decision.state = by_file.state;
  decision.source = RosterSource::FileLegacyDeclared;
  // A refusal from the file keeps its own text and gains the chain error. A file decision without
  // a message still gets a warning, so a declared fallback is visible in the result even when it
  // succeeds.
  if (by_file.message) {
    decision.message = *by_file.message + " [объявленный откат на файловый ростер с высоты " + h +
                       "; цепь: " + e + "]";
  } else {
    decision.message = "ВНИМАНИЕ: членство решено ФАЙЛОВЫМ ростером по объявленному откату с высоты " +
                       h + ", а не цепью (цепь: " + e + ")";
  }
  return decision;
}

}  // namespace

std::string_view source_name(RosterSource source) {
  switch (source) {
    case RosterSource::File:
      return "FILE";
    case RosterSource::FileLegacyDeclared:
      return "FILE_LEGACY_DECLARED";
    case RosterSource::ChainTrst:
      return "CHAIN_TRST";
    case RosterSource::None:
      return "NONE";
  }
  // Reached only if the value matches none of the enumerators above, which a cast integer could
  // cause.
  return "NONE";
}

// Decides from the roster file alone. The checks go from configuration to root key, to the file's
// verification, to the identity, and the first failure supplies the message. This function updates
// the roster cells but not membership_state, which its callers store.
FileDecision resolve_membership_inner(const std::optional<std::string>& roster_file,
                                      const std::optional<std::string>& root_key,
                                      const std::optional<IdentityKey>& identity,
                                      std::string_view listen_addr) {
  clear_roster_cells();
  if (!roster_file || roster_file->empty()) {
    // Without a roster file only a loopback bind gets a usable state, DevLocal; any other listen
    // address is unlisted.
    if (addr_is_loopback(listen_addr)) return {RelayMembership::DevLocal, std::nullopt};
    return unlisted("no roster_file configured and " + std::string(listen_addr) +
                    " is not a loopback bind — set roster_file + roster_root_pubkey to serve "
                    "data routes");
  }
  if (!root_key || root_key->empty()) {
    return unlisted("roster_file " + *roster_file +
                    " is set but roster_root_pubkey is not — an unpinned roster is unverifiable");
  }
  auto root = parse_root_pubkey(*root_key);
  if (!root) return unlisted("roster_root_pubkey is not a valid 64-hex Ed25519 public key");
  auto roster = load_verified_roster(*roster_file, *root);
  if (!roster) return unlisted("roster_file " + *roster_file + ": " + display(roster.error()));
  auto& c = counters();
  // Stored only after verification has succeeded, so a file that fails to load leaves the epoch
  // cell at 0.
  c.membership_epoch.store(roster->epoch);
  if (!identity) {
    return unlisted(
        "relay identity key (relay_identity_v1) is unavailable — membership in the roster cannot "
        "be established (this is NOT a roster problem: the roster verified fine)");
  }
  c.membership_identity_readable.store(1);
  if (roster->has_member(*identity)) {
    c.membership_active.store(1);
    return {RelayMembership::RosterActive, std::nullopt};
  }
  c.membership_active.store(0);
  return unlisted("this relay's identity key is NOT among the " +
                  std::to_string(roster->members.size()) + " member(s) of roster epoch " +
                  std::to_string(roster->epoch) +
                  " (the roster itself verified fine — the mismatch is this relay's identity, "
                  "not the file)");
}

// Picks the source from the alternative held by the chain answer. The refresh code calls this form
// directly because it stores the state cell itself and has no tip to publish.
MembershipDecision resolve_membership_with_chain_inner(const ChainAnswer& chain,
                                                       std::optional<int64_t> tip,
                                                       const RosterFileOptions& file,
                                                       const std::optional<IdentityKey>& identity,
                                                       std::string_view listen_addr) {
  if (std::holds_alternative<NoChainSource>(chain)) {
    auto by_file =
        resolve_membership_inner(file.roster_file, file.roster_root_pubkey, identity, listen_addr);
    // The source says which file was configured, not whether it was accepted: a configured file
    // that fails verification still reports File, while a loopback relay without one reports None.
    bool has_file = file.roster_file && !file.roster_file->empty();
    return {std::move(by_file.message), by_file.state,
            has_file ? RosterSource::File : RosterSource::None};
  }
  clear_roster_cells();
  if (const auto* roster = std::get_if<VerifiedRoster>(&chain)) {
    return chain_roster_decision(*roster, identity);
  }
  return chain_error_decision(std::get<chain_roster::ChainRosterError>(chain), tip, file, identity,
                              listen_addr);
}

MembershipDecision resolve_membership_with_chain(const ChainAnswer& chain,
                                                 std::optional<int64_t> tip,
                                                 const RosterFileOptions& file,
                                                 const std::optional<IdentityKey>& identity,
                                                 std::string_view listen_addr) {
  auto decision = resolve_membership_with_chain_inner(chain, tip, file, identity, listen_addr);
  // The inner call may pass through several provisional results, so the state cell is written once
  // here, from the final one.
  counters().membership_state.store(uint64_t(cell_value(decision.state)));
  publish_chain_tip(tip);
  return decision;
}

}  // namespace messenger_relay_server::membership
