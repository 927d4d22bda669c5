// Profile: an open profile's store as the desktop holds it, an opaque handle that the core makes
// when it opens or creates a profile (Profiles) and reaches into on its own side; the desktop only
// holds it and hands it back to the families. Move-only; dropping it closes the store. Used by one
// thread at a time, as the store it holds.
#pragma once

#include <memory>

namespace messenger_app::face {

// What the core keeps of an open profile; its own business, never defined in the face.
struct ProfileStore;

class Profile {
 public:
  using Close = void (*)(ProfileStore*);

  // The core's side makes a Profile of what it opened, with the way to close it.
  Profile(ProfileStore* store, Close close) : store_(store, close) {}
  Profile(Profile&&) noexcept = default;
  Profile& operator=(Profile&&) noexcept = default;

  // What the core keeps of it, for the core's own side to open.
  ProfileStore& store() { return *store_; }

 private:
  std::unique_ptr<ProfileStore, Close> store_;
};

}  // namespace messenger_app::face
