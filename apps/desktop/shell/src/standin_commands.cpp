#include "app_lib/shell/standin_commands.h"

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <thread>

#include "app_lib/build_info.h"
#include "app_lib/shell/shell_config.h"
#include "messenger_app/vaultflow/profile_meta.h"
#include "messenger_app/vaultflow/unlock.h"

namespace app_lib {
namespace {

// True unless the metadata reads, parses and says "password_skipped": true.
bool password_protected(const std::filesystem::path& profile_dir) {
  std::ifstream in(profile_dir / messenger_app::vaultflow::kProfileMetaFile, std::ios::binary);
  if (!in) return true;
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto meta = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!meta.is_object()) return true;
  auto skipped = meta.find("password_skipped");
  return !(skipped != meta.end() && skipped->is_boolean() && skipped->get<bool>());
}

}  // namespace

std::string app_status_json(const SessionPlaces& places) {
  nlohmann::ordered_json status;
  status["identity_rotation_pending"] = false;
  status["identity_keys_revoked"] = false;
  status["identity_number_understated"] = false;
  status["profile_exists"] = messenger_app::vaultflow::profile_exists(places.profile_dir);
  status["unlocked"] = false;
  status["password_protected"] = password_protected(places.profile_dir);
  status["version"] = std::string(version_text());
  status["platform"] = "linux";
  status["release_version"] = std::string(kReleaseVersion);
  status["build_id"] = std::string(build_id());
  return status.dump();
}

PageCallHandler standin_commands(SessionPlaces places) {
  return [places = std::move(places)](PageCall& call) {
    if (call.name != "app_status") return false;
    std::thread([places, responder = std::move(call.responder)]() mutable {
      responder.resolve(app_status_json(places));
    }).detach();
    return true;
  };
}

}  // namespace app_lib
