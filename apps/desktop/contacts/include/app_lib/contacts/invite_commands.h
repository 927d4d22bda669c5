// One-time invite codes as the interface hands them out and redeems them: issuing seals the
// own contact link (on the request mailbox, with the request identity) under a fresh code and
// stores it on the holder relay of the code's storage id; resolving fetches and opens it there.
// Each command holds its network lease to the end and takes the AppState lock only for its
// store steps, never across a relay request or a key derivation; the bodies run on the blocking
// pool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/codec.h"

namespace app_lib {

class AppHandle;
class AppState;

inline constexpr std::string_view kInviteNeedsRelay =
    "для кода-приглашения нужен релей (Настройки)";
inline constexpr std::string_view kInviteResolveNeedsRelay =
    "для разбора кода-приглашения нужен релей (Настройки)";
inline constexpr std::string_view kInviteNotUtf8 = "код повреждён (не UTF-8)";

struct IssuedInvite {
  static constexpr std::string_view kJsonName = "IssuedInvite";

  std::string code;                    // "XXXX-XXXX"
  std::optional<uint64_t> expires_at;  // Unix seconds; null when the relay did not say
  uint64_t ttl_secs = 0;
  uint64_t uses_left = 0;

  template <class V>
  void fields(V& v) {
    v("code", code);
    v("expires_at", expires_at);
    v("ttl_secs", ttl_secs);
    v("uses_left", uses_left);
  }
  bool operator==(const IssuedInvite&) const = default;
};

// Mints a code for the own link and stores it on the holder relay with the relay's terms;
// "locked", the lease refusal, the request mailbox's or identity's error, kInviteNeedsRelay or
// the relay's failure.
base::Result<IssuedInvite, std::string> issue_invite(AppState& state);
base::Result<std::string, std::string> invite_create(const AppHandle& app);
base::Result<IssuedInvite, std::string> invite_issue(const AppHandle& app);

// The contact link held under the typed code; kInviteResolveNeedsRelay, the invite texts of
// the fetch, or kInviteNotUtf8.
base::Result<std::string, std::string> resolve_invite(AppState& state, std::string_view code);
base::Result<std::string, std::string> invite_resolve(const AppHandle& app, std::string_view code);

}  // namespace app_lib
