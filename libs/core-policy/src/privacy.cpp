#include "core_policy/privacy.h"

#include <array>
#include <string>

#include "base/utf8.h"

namespace core_policy::privacy {
namespace {

struct KindRule {
  std::string_view kind;
  PrivacyRoom room;
};
constexpr std::array<KindRule, 10> kKinds = {{
    {"open", PrivacyRoom::Standard},
    {"demo", PrivacyRoom::Standard},
    {"private", PrivacyRoom::Standard},
    {"personal", PrivacyRoom::Standard},
    {"v1", PrivacyRoom::Standard},
    {"v2", PrivacyRoom::Standard},
    {"ghost", PrivacyRoom::Enforced},
    {"v3", PrivacyRoom::Enforced},
    {"max", PrivacyRoom::Enforced},
    {"private-max", PrivacyRoom::Enforced},
}};

}  // namespace

std::optional<PrivacyRoom> try_from_account_kind(std::string_view account_kind) {
  const std::string kind = base::ascii_lower(base::trim(account_kind));
  // A profile that never stored a kind is an ordinary one.
  if (kind.empty()) return PrivacyRoom::Standard;
  for (const KindRule& rule : kKinds) {
    if (rule.kind == kind) return rule.room;
  }
  return std::nullopt;
}

bool enforced_from_account_kind(std::string_view account_kind) {
  return try_from_account_kind(account_kind).value_or(PrivacyRoom::Enforced) ==
         PrivacyRoom::Enforced;
}

PrivacyPrefs effective_prefs(const PrivacyPrefs& stored, PrivacyRoom room) {
  if (room == PrivacyRoom::Standard) return stored;
  PrivacyPrefs strict{false, false, false, false, false, false, false, stored.app_lock};
  return strict;
}

}  // namespace core_policy::privacy
