// Fuzz target: a .tavbak file the user picks to restore. The container is read as a restore
// reads it, up to the point where the key would be derived, and the sealed body, which only
// the password protects, is read as the restore reads it after opening: the eight sections,
// the identity binding in the manifest and the data export. Every refusal is an error value;
// what reads, writes back and reads again the same.
#include <algorithm>
#include <cstdint>

#include "base/bytes.h"
#include "base/canonical.h"
#include "core_crypto/backup_kdf.h"
#include "json/codec.h"
#include "messenger_app/vaultflow/backup.h"
#include "messenger_app/vaultflow/data_export.h"
#include "messenger_vault/container.h"
#include "check.h"

namespace {

namespace container = messenger_vault::container;
namespace vaultflow = messenger_app::vaultflow;

using fuzz_fixture::check;

// Where the key parameters stand in every container, and the network byte after the salt.
constexpr size_t kMemoryAt = 13;
constexpr size_t kNetworkAt = 42;

// A file whose parameters would make open() derive a key gets a memory cost just below the
// floor, so that each run stops at the derivation's refusal instead of spending 64 MiB or more;
// every check before it still reads the file's own bytes.
base::Bytes without_key_work(base::ByteView file) {
  base::Bytes copy(file.begin(), file.end());
  if (copy.size() >= kMemoryAt + 4) {
    uint32_t m_cost = base::load_be32(copy.data() + kMemoryAt);
    if (m_cost >= core_crypto::backup_kdf::kMinMemoryKib && m_cost <= container::kMaxMemoryKib)
      base::store_be32(copy.data() + kMemoryAt, core_crypto::backup_kdf::kMinMemoryKib - 1);
  }
  return copy;
}

void container_file(base::ByteView input) {
  const base::Bytes file = without_key_work(input);
  // The network the file names, so that the reader gets past the network check.
  auto network = container::Network::Mainnet;
  if (file.size() > kNetworkAt && file[kNetworkAt] >= 1 && file[kNetworkAt] <= 3)
    network = static_cast<container::Network>(file[kNetworkAt] - 1);
  auto opened = container::open(file, base::as_bytes(std::string_view("pw")), network,
                                vaultflow::kBackupAppId);
  check(!opened);
  check(!container::display(opened.error()).empty());
}

void data_export(base::ByteView json) {
  auto data = wire_json::from_json<vaultflow::DataExport>(json);
  if (!data) return;
  check(wire_json::from_json<vaultflow::DataExport>(wire_json::to_json(*data)).has_value());
}

void binding(base::ByteView json) {
  auto read = wire_json::from_json<vaultflow::BackupBinding>(json);
  if (!read) return;
  auto again = wire_json::from_json<vaultflow::BackupBinding>(wire_json::to_json(*read));
  check(again.has_value() && *again == *read);
}

void sealed_body(base::ByteView json) {
  auto payload = wire_json::from_json<container::BackupPayload>(json);
  if (!payload) return;
  auto again = wire_json::from_json<container::BackupPayload>(wire_json::to_json(*payload));
  check(again.has_value() && *again == *payload);
  data_export(payload->app_data.bytes);
  binding(payload->manifest.bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  base::ByteView input(data, size);
  container_file(input);
  sealed_body(input);
  data_export(input);
  binding(input);
  return 0;
}
