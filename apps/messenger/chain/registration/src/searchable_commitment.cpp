/*
 * Gives the commitment under which an on-chain record can be looked up: its own for the open and
 * private kinds, the one it targets for both kinds of tombstone.
 */
#include "messenger_app/registration/searchable_commitment.h"

#include <variant>

#include "base/overloaded.h"

namespace messenger_app::registration {

namespace record = messenger_registration::record;

record::Hash32 searchable_commitment(const record::OnchainRecord& onchain) {
  // std::visit needs a handler for each alternative, so a record kind added without one here does
  // not compile.
  return std::visit(
      base::Overloaded{
          [](const record::OnchainRecord::Open& open) { return open.commitment; },
          [](const record::OnchainRecord::Private& closed) { return closed.commitment; },
          [](const record::OnchainRecord::Tombstone& tomb) { return tomb.target; },
          [](const record::OnchainRecord::SignedTombstone& tomb) { return tomb.target; },
      },
      onchain.value);
}

}  // namespace messenger_app::registration
