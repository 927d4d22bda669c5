// The own profile card (name, short avatar, avatar picture, visibility) in the open profile's
// store. The commands take the AppState lock for their whole run; set_profile checks the
// picture before it takes the lock.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/codec.h"

namespace app_lib {

class AppState;

inline constexpr size_t kProfileNameChars = 64;
inline constexpr size_t kProfileAvatarChars = 8;
inline constexpr size_t kAvatarImageBytes = 262144;
inline constexpr std::string_view kAvatarTooLarge = "avatar-too-large";
inline constexpr std::string_view kAvatarNotImage = "avatar-not-image";

struct ProfileView {
  static constexpr std::string_view kJsonName = "ProfileView";

  std::string name;
  std::string avatar;
  std::string avatar_img;
  std::string visibility;  // "nobody" when none is stored
  std::string key_label;   // Contacts::own_key_label: how contacts name this identity

  template <class V>
  void fields(V& v) {
    v("name", name);
    v("avatar", avatar);
    v("avatar_img", avatar_img);
    v("visibility", visibility);
    v("key_label", key_label);
  }
  bool operator==(const ProfileView&) const = default;
};

// The refusal of an avatar picture, nothing for one that may be stored: the empty text, or at
// most kAvatarImageBytes of a JPEG, PNG or WebP base64 data URL with at least one character of
// the base64 alphabet (letters, digits, "+", "/", "=") after its prefix and nothing else.
std::optional<std::string_view> avatar_image_refusal(std::string_view avatar_img);

// The four entries; empty texts (and "nobody") while locked.
ProfileView get_profile(AppState& state);

// Checks the picture, then writes the name (trimmed, first 64 characters), the avatar (trimmed,
// first 8), the picture unchanged and the visibility "nobody" whatever was asked, in one
// immediate transaction: all four or none. "locked", or the store error's text.
base::Result<void, std::string> set_profile(AppState& state, std::string_view name,
                                            std::string_view avatar, std::string_view avatar_img,
                                            std::string_view visibility);

}  // namespace app_lib
