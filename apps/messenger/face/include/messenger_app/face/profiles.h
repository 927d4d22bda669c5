// Profiles: the operations of profiles (their stores, keys, backups and restores) that the desktop
// asks of the core, on the open profile's store or through its running worker. Implemented by the
// core's own session (core_session.h) and by the test fake (testing/fake_session.h). Called on the
// thread of the desktop's command.
#pragma once

namespace messenger_app::face {

class Profiles {
 public:
  virtual ~Profiles() = default;
};

}  // namespace messenger_app::face
