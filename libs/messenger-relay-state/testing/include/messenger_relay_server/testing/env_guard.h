// Test helper: clears every TAVRIN_RELAY_* variable when made and again when dropped, so that
// each test sets exactly the environment it reads. Single-threaded tests only.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace messenger_relay_server {

class EnvGuard {
 public:
  EnvGuard() { clear(); }
  ~EnvGuard() { clear(); }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

  void set(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }
  void unset(const char* name) { ::unsetenv(name); }

 private:
  static void clear() {
    std::vector<std::string> names;
    for (char** entry = environ; *entry; ++entry) {
      if (std::strncmp(*entry, "TAVRIN_RELAY_", 13) != 0) continue;
      const char* eq = std::strchr(*entry, '=');
      names.emplace_back(*entry, eq ? size_t(eq - *entry) : std::strlen(*entry));
    }
    for (const auto& name : names) ::unsetenv(name.c_str());
  }
};

}  // namespace messenger_relay_server
