// The path a message to a mailbox would take: the mailbox's swarm (counting the members the TLS
// pin rules let us reach), the self-hosted relay when the profile knows no relay source at all,
// or nothing. Reads the profile's store and the process's pin book; the caller's thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "messenger_store/encrypted_db.h"

namespace messenger_app::relay_bootstrap {

struct SendPath {
  struct Swarm {
    uint64_t reachable = 0;  // members unpinned or pinned with a current key
    bool operator==(const Swarm&) const = default;
  };
  struct SelfHost {
    std::string base;
    bool operator==(const SelfHost&) const = default;
  };
  struct NoRelay {
    bool operator==(const NoRelay&) const = default;
  };
  // A relay-list trust anchor is configured, but no stored list yields members.
  struct ListUnavailable {
    bool operator==(const ListUnavailable&) const = default;
  };
  std::variant<Swarm, SelfHost, NoRelay, ListUnavailable> value;

  // A swarm with a reachable member, or a self-hosted relay the pin rules admit.
  bool can_send() const;
  bool operator==(const SendPath&) const = default;
};

// `onion`: reach relays at their onion addresses where they have one.
SendPath send_path(messenger_store::EncryptedDb& db, std::string_view mailbox, bool onion);

}  // namespace messenger_app::relay_bootstrap
