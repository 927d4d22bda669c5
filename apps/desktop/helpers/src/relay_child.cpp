/*
 * Launches a relay with the caller's variables plus defaults that bound its store and keep its
 * metrics on loopback, leaving out each default the user's environment already decides.
 */
#include "app_lib/helpers/relay_child.h"

#include <algorithm>

#include "app_lib/helpers/program_lookup.h"

namespace app_lib {
namespace {

// A variable set to an empty string counts as unset, so the default still applies.
bool environment_sets(std::string_view name) {
  auto value = env_text(name);
  return value && !value->empty();
}

}  // namespace

std::vector<EnvVar> relay_child_defaults(bool keyless_store) {
  std::vector<EnvVar> guards;
  // Port 0 lets the system pick a free port, so two relays do not compete for one.
  if (!environment_sets("TAVRIN_RELAY_METRICS_ADDR"))
    guards.emplace_back("TAVRIN_RELAY_METRICS_ADDR", "127.0.0.1:0");
  // Opting out drops all three limits together; otherwise each gives way only to its own variable.
  if (!environment_sets("TAVRIN_RELAY_ALLOW_UNBOUNDED_DB")) {
    const std::pair<std::string_view, uint64_t> limits[] = {
        {"TAVRIN_RELAY_MAX_DB_BYTES", kChildRelayMaxDbBytes},
        {"TAVRIN_RELAY_MAX_PENDING_ENVELOPES", kChildRelayMaxPendingEnvelopes},
        {"TAVRIN_RELAY_MAX_MAILBOXES", kChildRelayMaxMailboxes}};
    for (const auto& [name, value] : limits)
      if (!environment_sets(name)) guards.emplace_back(name, std::to_string(value));
  }
  // Plaintext storage is allowed only when neither the caller nor the environment supplies a key.
  if (keyless_store && !environment_sets("TAVRIN_RELAY_DB_KEY") &&
      !environment_sets("TAVRIN_RELAY_DB_KEY_FILE") &&
      !environment_sets("TAVRIN_RELAY_ALLOW_PLAINTEXT_DB"))
    guards.emplace_back("TAVRIN_RELAY_ALLOW_PLAINTEXT_DB", "1");
  return guards;
}

base::Result<process::Child, std::string> start_relay_child(const std::string& program,
                                                            std::vector<EnvVar> vars) {
  bool keyless = std::none_of(vars.begin(), vars.end(),
                              [](const EnvVar& var) { return var.first == "TAVRIN_RELAY_DB_KEY"; });
  for (auto& guard : relay_child_defaults(keyless)) vars.push_back(std::move(guard));
  return process::Child::spawn({.program = program, .env = std::move(vars)});
}

}  // namespace app_lib
