// The core's open profile under the face's handle.
#include "messenger_app/core/profile_inside.h"

namespace messenger_app::face {

namespace {

void close(ProfileStore* store) { delete store; }

}  // namespace

// The database moves into the store first, and `db` then points at it there; a pointer taken to
// the parameter would dangle as soon as this returns.
Profile make_profile(messenger_store::EncryptedDb db) {
  auto* store = new ProfileStore{.owned = std::move(db)};
  store->db = &*store->owned;
  return Profile(store, close);
}

// No database is handed over: closing the handle frees the store alone, so the caller's `db` must
// outlive the handle.
Profile lend_profile(messenger_store::EncryptedDb& db) {
  return Profile(new ProfileStore{.db = &db}, close);
}

OpenedProfile make_opened(vaultflow::OpenedProfile opened) {
  return OpenedProfile{.db = make_profile(std::move(opened.db)),
                       .profile_key = std::move(opened.profile_key),
                       .history_key = std::move(opened.history_key)};
}

messenger_vault::container::Network vault_network(ProfileNetwork network) {
  using messenger_vault::container::Network;
  switch (network) {
    case ProfileNetwork::Mainnet:
      return Network::Mainnet;
    case ProfileNetwork::Testnet:
      return Network::Testnet;
    case ProfileNetwork::Devnet:
      return Network::Devnet;
  }
  base::fatal("unknown profile network");
}

}  // namespace messenger_app::face
