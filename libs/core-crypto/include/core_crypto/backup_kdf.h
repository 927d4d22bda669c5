// Password-based keys (Argon2id, RFC 9106, version 0x13) with a fixed cost floor, and the
// fixed-cost liveness tick. Pure functions; any thread, but each call holds its working memory
// (64 MiB or more, 16 MiB for the tick) for its duration, so callers run them on blocking threads.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "base/secret.h"

namespace core_crypto::backup_kdf {

inline constexpr size_t kKeySize = 32;

// The floor below which derive_backup_key refuses to work.
inline constexpr uint32_t kMinMemoryKib = 65536;
inline constexpr uint32_t kMinPasses = 3;
inline constexpr uint32_t kMinLanes = 4;

// The fixed parameters of the liveness tick.
inline constexpr uint32_t kTickMemoryKib = 16384;
inline constexpr uint32_t kTickPasses = 3;
inline constexpr uint32_t kTickLanes = 1;
inline constexpr std::string_view kTickSalt = "quiver-lanterns-brim-v8";

enum class BackupKdfError : uint8_t {
  CalculationFailed = 0,  // outside what Argon2 can compute, or it refused its inputs
  WeakParameters = 1,     // below the floor
};

// The debugging name; this kind has no user-facing text.
std::string_view display(BackupKdfError error);

// Argon2id of `password` under `salt` with memory `mem_kib` KiB, `passes` and `lanes`.
base::Result<base::Secret<kKeySize>, BackupKdfError> derive_backup_key(base::ByteView password,
                                                                       base::ByteView salt,
                                                                       uint32_t mem_kib,
                                                                       uint32_t passes,
                                                                       uint32_t lanes);

// One Argon2id computation at the fixed tick parameters. CalculationFailed only when Argon2
// itself fails (in practice, when its 16 MiB cannot be allocated).
base::Result<std::array<uint8_t, kKeySize>, BackupKdfError> liveness_tick(base::ByteView input);

}  // namespace core_crypto::backup_kdf
