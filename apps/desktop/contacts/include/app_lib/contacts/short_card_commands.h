// Short contact cards as the interface shares and takes them in: the own contact link sealed,
// published to every relay of the card's swarm (or the configured relay) and answered as the
// short link with its QR code; a pasted short link fetched and opened back into the link text.
// Each command holds its network lease to the end and takes the AppState lock only for its
// store steps, never across a relay request; the bodies run on the blocking pool.
#pragma once

#include <string>
#include <string_view>

#include "app_lib/contacts/contact_links.h"
#include "base/result.h"

namespace app_lib {

class AppHandle;
class AppState;

inline constexpr std::string_view kShortCardNeedsRelayToPublish =
    "для короткой карточки нужен релей (Настройки)";
inline constexpr std::string_view kNoSenderToken =
    "не удалось получить токен публикации (ключ blinding недоступен)";
inline constexpr std::string_view kShortCardNotUtf8 = "карточка повреждена (не UTF-8)";

// kPublishAddressFirst, kShortCardNeedsRelayToPublish, kNoSenderToken, or the last relay's
// failure when none took the card; each call seals a new card under a new key.
base::Result<ContactTokenView, std::string> publish_short_card(AppState& state);
base::Result<ContactTokenView, std::string> contact_card_short(const AppHandle& app);

// The card text exactly as sealed; the short_card_bases refusals, the last relay's failure, or
// kShortCardNotUtf8.
base::Result<std::string, std::string> open_short_card(AppState& state, std::string_view link);
base::Result<std::string, std::string> resolve_contact_card(const AppHandle& app,
                                                            std::string_view link);

}  // namespace app_lib
