// OpenIdentity: the identity the desktop's state holds open (the active profile's store and the
// worker that works for it) behind the state's one lock. The state keeps its store and worker
// here rather than beside the rest of its session state, and the core takes the same lock where
// it is handed the open identity (a text's send and its retry, Texts), so that a command which
// needs nothing else of the state reaches the core without holding the state itself. Made once
// by the state, with the shown session its workers read (worker.h), and kept for its life.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "messenger_app/face/profile.h"
#include "messenger_app/face/worker.h"

namespace messenger_app::face {

struct OpenIdentity {
  explicit OpenIdentity(std::shared_ptr<const ShownSession> shown_session)
      : shown(std::move(shown_session)) {}
  OpenIdentity(OpenIdentity&&) = delete;

  // The state's lock: whoever reaches the store, the worker or the rest of the state holds it.
  std::mutex mutex;
  std::optional<Profile> db;       // guarded by mutex; absent while the session is locked
  std::unique_ptr<Worker> worker;  // guarded by mutex; present only while db is
  // The identity and the onion proxy shown to the workers: the proxy a route takes.
  const std::shared_ptr<const ShownSession> shown;
};

}  // namespace messenger_app::face
