/*
 * Runs Argon2id for two callers: derive_backup_key, with costs chosen by its caller, and
 * liveness_tick, with a fixed salt and fixed costs. Only the first checks its costs against the
 * minimums and lane limits; both then go through argon2id, which fills the library's context and
 * reports plain success or failure.
 */
#include "core_crypto/backup_kdf.h"

#include <argon2.h>

#include <algorithm>

namespace core_crypto::backup_kdf {
namespace {

// RFC 9106 limits on the lanes, and at least 8 KiB of memory per lane.
constexpr uint32_t kMaxLanes = (1u << 24) - 1;
constexpr uint32_t kMinMemoryPerLaneKib = 8;
// Threads only speed the work up; the output depends on the lanes, not on the threads.
constexpr uint32_t kMaxThreads = 4;

// The library takes non-const pointers even for inputs it only reads.
uint8_t* input(base::ByteView bytes) { return const_cast<uint8_t*>(bytes.data()); }

bool argon2id(base::ByteView password, base::ByteView salt, uint32_t mem_kib, uint32_t passes,
              uint32_t lanes, std::span<uint8_t, kKeySize> out) {
  // Zeroed fields mean no secret, no associated data and the library's own memory allocator.
  argon2_context context{};
  context.out = out.data();
  context.outlen = static_cast<uint32_t>(out.size());
  context.pwd = input(password);
  context.pwdlen = static_cast<uint32_t>(password.size());
  context.salt = input(salt);
  context.saltlen = static_cast<uint32_t>(salt.size());
  context.t_cost = passes;
  context.m_cost = mem_kib;
  context.lanes = lanes;
  context.threads = std::min(lanes, kMaxThreads);
  // The version, passes, memory and lanes all enter the hash, so changing one gives another key
  // for the same password.
  context.version = ARGON2_VERSION_13;
  context.flags = ARGON2_DEFAULT_FLAGS;
  // The casts above would cut longer lengths short; && stops before the library sees such a
  // length.
  return password.size() <= UINT32_MAX && salt.size() <= UINT32_MAX &&
         argon2_ctx(&context, Argon2_id) == ARGON2_OK;
}

}  // namespace

std::string_view display(BackupKdfError error) {
  switch (error) {
    case BackupKdfError::CalculationFailed:
      return "CalculationFailed";
    case BackupKdfError::WeakParameters:
      return "WeakParameters";
  }
  return "BackupKdfError(?)";
}

base::Result<base::Secret<kKeySize>, BackupKdfError> derive_backup_key(base::ByteView password,
                                                                       base::ByteView salt,
                                                                       uint32_t mem_kib,
                                                                       uint32_t passes,
                                                                       uint32_t lanes) {
  if (passes < kMinPasses || mem_kib < kMinMemoryKib || lanes < kMinLanes) {
    return base::fail(BackupKdfError::WeakParameters);
  }
  // Dividing avoids the 32-bit overflow that lanes * 8 could meet. With 65536 KiB, 65536 / 8
  // allows up to 8192 lanes.
  if (lanes > kMaxLanes || mem_kib / kMinMemoryPerLaneKib < lanes) {
    return base::fail(BackupKdfError::CalculationFailed);
  }
  base::Secret<kKeySize> key;
  if (!argon2id(password, salt, mem_kib, passes, lanes, key.span())) {
    return base::fail(BackupKdfError::CalculationFailed);
  }
  return key;
}

base::Result<std::array<uint8_t, kKeySize>, BackupKdfError> liveness_tick(base::ByteView input) {
  std::array<uint8_t, kKeySize> out{};
  if (!argon2id(input, base::as_bytes(kTickSalt), kTickMemoryKib, kTickPasses, kTickLanes, out)) {
    return base::fail(BackupKdfError::CalculationFailed);
  }
  return out;
}

}  // namespace core_crypto::backup_kdf
