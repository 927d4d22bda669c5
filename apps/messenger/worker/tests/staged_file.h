// A file picked for sending and staged as a send-file job takes it: `name` written in `dir`
// (created when missing), then copied into the outgoing staging area.
#pragma once

#include <filesystem>
#include <fstream>
#include <string_view>

#include "base/result.h"
#include "messenger_app/media/outgoing_staging.h"

namespace messenger_app::runtime::testing {

inline std::filesystem::path staged(const std::filesystem::path& dir, std::string_view name) {
  std::filesystem::create_directories(dir);
  std::ofstream(dir / name) << "attached";
  return MUST(messenger_app::media::stage_outgoing_copy(dir / name));
}

}  // namespace messenger_app::runtime::testing
