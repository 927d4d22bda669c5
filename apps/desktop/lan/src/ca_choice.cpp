#include "app_lib/lan/ca_choice.h"

#include <atomic>
#include <mutex>

#include "base/file_io.h"
#include "base/utf8.h"
#include "http/client.h"
#include "messenger_relay_client/tls_ca_file.h"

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

void apply_ca(const LanConfig& record) {
  std::string path(base::trim(record.ca_path));
  std::error_code ec;
  if (!path.empty() && std::filesystem::exists(path, ec)) {
    messenger_relay_client::set_tls_ca_file(path);
    return;
  }
  if (auto shipped_ca = resolve_bundled_ca()) {
    messenger_relay_client::set_tls_ca_file(shipped_ca->string());
  } else if (!path.empty()) {
    messenger_relay_client::set_tls_ca_file(path);
  }
}

}  // namespace app_lib::lan
