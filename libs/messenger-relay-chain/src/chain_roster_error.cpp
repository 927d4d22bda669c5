/*
 * Builds the refusals that a roster check can end in and renders them as text. The factories set,
 * next to the kind, the numbers or the carried roster that belong to it, and display picks the
 * fields to print by that kind. A field is therefore meaningful only for its own kind, and code
 * that reads one must look at the kind first.
 */
#include "messenger_relay_server/chain_roster_error.h"

#include "messenger_registration/roster.h"

namespace messenger_relay_server::chain_roster {

ChainRosterError ChainRosterError::not_active(int64_t height, std::string detail) {
  ChainRosterError error{Kind::NotActive, std::move(detail)};
  error.height = height;
  return error;
}

// detail stays empty because display builds this text from the two counts alone. The required
// depth is taken from kAnchorFinalDepth here, so callers pass only what they saw.
ChainRosterError ChainRosterError::not_final(int64_t confirmations) {
  ChainRosterError error{Kind::NotFinal, {}};
  error.confirmations = confirmations;
  error.required = messenger_registration::roster::kAnchorFinalDepth;
  return error;
}

// carried is a roster that passed judging but may not decide by itself, or nullopt when the
// projection did not pass.
ChainRosterError ChainRosterError::no_boundary_route(
    std::string detail, std::optional<membership::VerifiedRoster> carried) {
  ChainRosterError error{Kind::NoBoundaryRoute, std::move(detail)};
  error.carried = std::move(carried);
  return error;
}

std::string display(const ChainRosterError& error) {
  switch (error.kind) {
    case ChainRosterError::Kind::NotBound:
      return "цепной источник настроен, но не привязан к цепи: " + error.detail;
    case ChainRosterError::Kind::Unavailable:
      return "шлюз недоступен: " + error.detail;
    case ChainRosterError::Kind::NotActive:
      return "проекция TRST не активна на высоте " + std::to_string(error.height) + " (" +
             error.detail + ") — финализированного ростера в цепи ещё нет";
    case ChainRosterError::Kind::NoAnchor:
      return "у проекции TRST нет якоря в цепи (" + error.detail + ")";
    case ChainRosterError::Kind::NotFinal:
      return "якорь ростера имеет " + std::to_string(error.confirmations) +
             " подтверждений при требуемых " + std::to_string(error.required) +
             " — проекция не финализирована";
    case ChainRosterError::Kind::Mismatch:
      return "проекция не сходится: " + error.detail;
    case ChainRosterError::Kind::Pin:
      return "пин шлюза: " + error.detail;
    case ChainRosterError::Kind::Window:
      return "окно без якоря D-374: " + error.detail;
    case ChainRosterError::Kind::NoBoundaryRoute:
      return "шлюз не показывает ростер границы, а якорь уже финален: " + error.detail +
             "; обновите шлюз и его узел";
  }
  // Reached only by a kind that has no case above; its raw detail is still shown.
  return error.detail;
}

}  // namespace messenger_relay_server::chain_roster
