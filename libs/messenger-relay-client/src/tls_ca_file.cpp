#include "messenger_relay_client/tls_ca_file.h"

#include <cstdlib>
#include <mutex>
#include <shared_mutex>

namespace messenger_relay_client {
namespace {

struct CaFile {
  std::shared_mutex mutex;
  std::optional<std::string> path;  // guarded by mutex
};

CaFile& state() {
  static CaFile* file = [] {
    auto* created = new CaFile;
    if (const char* value = std::getenv("TAVRIN_TLS_CA_FILE"); value && *value)
      created->path = value;
    return created;
  }();
  return *file;
}

}  // namespace

std::optional<std::string> tls_ca_file() {
  auto& file = state();
  std::shared_lock lock(file.mutex);
  return file.path;
}

void set_tls_ca_file(std::optional<std::string> path) {
  auto& file = state();
  std::unique_lock lock(file.mutex);
  if (path && path->empty()) path.reset();
  file.path = std::move(path);
}

}  // namespace messenger_relay_client
