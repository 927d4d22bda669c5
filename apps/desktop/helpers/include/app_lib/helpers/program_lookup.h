// Which file the desktop runs for a program of its own family (the relay server, the onion
// proxy): an override from the environment, the file beside the desktop's executable, or the
// bare name looked up along PATH when it starts. Reads the environment; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace app_lib {

inline constexpr std::string_view kRelayProgramName = "tavrin-relay-server";
inline constexpr std::string_view kRelayProgramVar = "TAVRIN_RELAY_BIN";
inline constexpr std::string_view kArtiProgramName = "tavrin-arti-proxy";
inline constexpr std::string_view kArtiProgramVar = "TAVRIN_ARTI_BIN";

// A variable of this process's environment; nothing when unset or not UTF-8.
std::optional<std::string> env_text(std::string_view name);

// The first of `override_value` (when not empty), `name` in the directory of `own_executable`
// (when there is one) and the bare `name` that is a bare name or an existing path; the bare
// name always qualifies.
std::string sibling_program(const std::optional<std::string>& override_value,
                            std::string_view name,
                            const std::optional<std::filesystem::path>& own_executable);

// sibling_program over the environment variable and this process's executable.
std::string find_sibling_program(std::string_view override_var, std::string_view name);

}  // namespace app_lib
