// Wiping the open profile's messaging data on this device (messages, contacts, groups, in any
// combination); the identity, keys, settings and attachment files stay, and the wallet cannot
// be wiped at all. With a worker running the wipe goes through its wipe handle after the
// AppState lock is released; without one the store is wiped under the lock.
#pragma once

#include <string>
#include <string_view>

#include "app_lib/unlock_steps.h"
#include "base/result.h"
#include "messenger_app/face/profile.h"
#include "messenger_app/face/texts.h"

namespace app_lib {

class AppHandle;
class AppState;

inline constexpr std::string_view kWalletCannotBeWiped =
    "Кошелёк нельзя стереть по отдельности: его ключ детерминированно выводится из основной "
    "фразы профиля, поэтому очистка сохранённой копии ничего не уничтожает — тот же адрес "
    "вернётся. Чтобы старый платёжный адрес стал недостижим, нужен полный сброс профиля "
    "(удаление профиля), а не выборочная очистка.";

// The store wipe: contacts, messages, groups, each in its own transaction and only when chosen;
// with all three also the "read:" and "ttl:" marks. The first failure stops, with the store's
// text.
base::Result<void, std::string> wipe_store(messenger_app::face::Texts& texts,
                                           messenger_app::face::Profile& db, WipeChoice choice);

// The command: the wallet refused first, then the body on the blocking pool.
base::Result<void, std::string> wipe_data(const AppHandle& app, WipeChoice choice, bool wallet);
base::Result<void, std::string> wipe_data_inner(AppState& state, WipeChoice choice);

}  // namespace app_lib
