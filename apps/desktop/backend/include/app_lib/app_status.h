// The application status: whether the active profile directory holds a profile, whether it is
// unlocked or needs a password, the identity-rotation marks of the open profile and the build.
// The interface's first question after start; never fails and changes nothing.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "json/codec.h"

namespace app_lib {

class AppHandle;
class AppState;

struct AppStatus {
  static constexpr std::string_view kJsonName = "AppStatus";

  bool identity_rotation_pending = false;
  bool identity_keys_revoked = false;
  bool identity_number_understated = false;
  bool profile_exists = false;
  bool unlocked = false;
  bool password_protected = true;
  std::string version;
  std::string platform;
  std::string release_version;
  std::string build_id;

  template <class V>
  void fields(V& v) {
    v("identity_rotation_pending", identity_rotation_pending);
    v("identity_keys_revoked", identity_keys_revoked);
    v("identity_number_understated", identity_number_understated);
    v("profile_exists", profile_exists);
    v("unlocked", unlocked);
    v("password_protected", password_protected);
    v("version", version);
    v("platform", platform);
    v("release_version", release_version);
    v("build_id", build_id);
  }
  bool operator==(const AppStatus&) const = default;
};

inline constexpr std::string_view kAppStatusTaskFailed = "app_status blocking task failed";

// The blocking body: holds the state lock for the whole read.
AppStatus app_status_local(AppState& state);
// The command: runs the body on the blocking pool and waits; the error is an internal fault of
// the task, not an answer.
base::Result<AppStatus, std::string> app_status(const AppHandle& app);

}  // namespace app_lib
