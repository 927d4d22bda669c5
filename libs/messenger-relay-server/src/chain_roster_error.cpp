/*
 * Turns a chain roster error into one line of text: a Russian prefix chosen by the kind, then the
 * detail unchanged.
 */
#include "messenger_relay_server/chain_roster_error.h"

namespace messenger_relay_server::chain_roster {

std::string display(const ChainRosterError& error) {
  switch (error.kind) {
    case ChainRosterError::Kind::NotBound:
      return "цепной источник настроен, но не привязан к цепи: " + error.detail;
    case ChainRosterError::Kind::Unavailable:
      return "шлюз недоступен: " + error.detail;
    case ChainRosterError::Kind::Pin:
      return "пин шлюза: " + error.detail;
    case ChainRosterError::Kind::Window:
      return "окно без якоря D-374: " + error.detail;
  }
  // A kind without a case above still yields its detail, only without a prefix.
  return error.detail;
}

}  // namespace messenger_relay_server::chain_roster
