/*
 * Holds one process-wide path to a CA file and loads that file on request. The path starts from
 * the environment on first use and can be replaced later; a shared mutex guards it.
 */
#include "messenger_relay_client/tls_ca_file.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <shared_mutex>

namespace messenger_relay_client {
namespace {

// More than any PEM file of one root certificate.
constexpr std::streamsize kMaxCaFileBytes = 1 << 20;

struct CaFile {
  std::shared_mutex mutex;
  std::optional<std::string> path;  // guarded by mutex
};

CaFile& state() {
  // Never deleted, so it remains usable while other static objects are being destroyed at exit.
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

std::string tls_ca_pem() {
  // Works on a copy of the path, so the lock is not held during file access.
  auto path = tls_ca_file();
  if (!path) return {};
  std::ifstream file(*path, std::ios::binary);
  if (!file) return {};
  std::string text(kMaxCaFileBytes + 1, '\0');
  file.read(text.data(), kMaxCaFileBytes + 1);
  // One byte more than the limit was asked for: exactly 1,048,576 bytes pass and a larger file
  // gives an empty result. A shorter file sets eof and fail but not bad, hence this test.
  if (file.bad() || file.gcount() > kMaxCaFileBytes) return {};
  text.resize(size_t(file.gcount()));
  return text;
}

}  // namespace messenger_relay_client
