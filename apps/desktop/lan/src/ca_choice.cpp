#include "app_lib/lan/ca_choice.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "base/file_io.h"
#include "base/utf8.h"
#include "http/client.h"
#include "messenger_app/face/session.h"

namespace app_lib::lan {
namespace {

struct ShippedDirs {
  std::mutex writer;                        // serialises the recordings
  std::atomic<bool> recorded = false;       // set once `dirs` is final
  std::vector<std::filesystem::path> dirs;  // written once before `recorded`, then only read
};

ShippedDirs& shipped() {
  static ShippedDirs* dirs = new ShippedDirs;
  return *dirs;
}

std::optional<std::string> read_text(const std::string& path) {
  auto bytes = base::read_file(path, kMaxCaFileBytes);
  if (!bytes) return std::nullopt;
  return std::string(base::as_text(*bytes));
}

}  // namespace

void set_bundled_dirs(std::vector<std::filesystem::path> dirs) {
  auto& cell = shipped();
  std::lock_guard lock(cell.writer);
  if (cell.recorded.load(std::memory_order_relaxed)) return;
  cell.dirs = std::move(dirs);
  cell.recorded.store(true, std::memory_order_release);
}

std::span<const std::filesystem::path> bundled_dirs() {
  auto& cell = shipped();
  if (!cell.recorded.load(std::memory_order_acquire)) return {};
  return cell.dirs;
}

std::optional<std::filesystem::path> resolve_bundled_ca() {
  for (const auto& dir : bundled_dirs()) {
    auto path = dir / "ca.crt";
    auto text = base::read_file(path.string(), kMaxCaFileBytes);
    if (text && http::is_pem_certificate(base::as_text(*text))) return path;
  }
  return std::nullopt;
}

void apply_ca(messenger_app::face::Session& session, const LanConfig& record) {
  std::string path(base::trim(record.ca_path));
  std::error_code ec;
  if (!path.empty() && std::filesystem::exists(path, ec)) {
    session.relays().use_tls_ca_file(path);
    return;
  }
  if (auto shipped_ca = resolve_bundled_ca()) {
    session.relays().use_tls_ca_file(shipped_ca->string());
  } else if (!path.empty()) {
    session.relays().use_tls_ca_file(path);
  }
}

std::optional<std::string> registry_ca_text(const LanConfig& record) {
  const std::string ca(base::trim(record.ca_path));
  if (!ca.empty()) {
    if (auto text = read_text(ca); text && http::is_pem_certificate(*text)) return text;
  }
  auto shipped_ca = resolve_bundled_ca();
  std::optional<std::string> text = shipped_ca ? read_text(shipped_ca->string()) : std::nullopt;
  if (!ca.empty()) {
    if (text) {
      std::fprintf(stderr, "[lan] configured CA missing/unreadable (%s) → using bundled CA (%s)\n",
                   ca.c_str(), shipped_ca->c_str());
    } else {
      std::fprintf(stderr,
                   "[lan] configured CA missing/unreadable (%s) and no bundled CA found → TLS "
                   "will fail closed (no cleartext)\n",
                   ca.c_str());
    }
  }
  return text;
}

}  // namespace app_lib::lan
