// Desktop notifications for new messages. The interface already sends generic texts where
// message contents may not appear; `notify` enforces the same rule again before anything
// reaches the desktop, and shows the notification through the freedesktop notification
// service on the session bus.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"

namespace app_lib {

class AppState;

// The generic (title, body) pair of each interface language; the first is the fallback.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 15>
    GENERIC_NOTIFICATION_TEXTS{{
        {"Tavrin", "Новое сообщение"},
        {"Tavrin", "New message"},
        {"Tavrin", "رسالة جديدة"},
        {"Tavrin", "Neue Nachricht"},
        {"Tavrin", "Nuevo mensaje"},
        {"Tavrin", "Nouveau message"},
        {"Tavrin", "नया संदेश"},
        {"Tavrin", "Pesan baru"},
        {"Tavrin", "新着メッセージ"},
        {"Tavrin", "새 메시지"},
        {"Tavrin", "Nowa wiadomość"},
        {"Tavrin", "Nova mensagem"},
        {"Tavrin", "Yeni mesaj"},
        {"Tavrin", "Tin nhắn mới"},
        {"Tavrin", "新消息"},
    }};

// Shows notifications through org.freedesktop.Notifications on the session bus, setting only
// the summary and the body. The call is made on a thread of its own; the calling thread (the
// window's) waits at most a few hundred milliseconds for the service's answer, so a hung
// service never freezes the window.
class Notifier {
 public:
  // The service's error text when it refuses or cannot be reached within that wait; success
  // when it accepts, or when it has not answered yet (the call stays on its way). Nothing is
  // retried.
  static base::Result<void, std::string> show(std::string_view title, std::string_view body);
};

// The texts a notification may carry: the given ones where contents may show or where they
// are a generic pair (compared byte for byte), else the fallback pair.
std::pair<std::string, std::string> notification_texts(AppState& state, std::string_view title,
                                                       std::string_view body);

// The IPC command "notify": decides the texts under the state lock, releases it, then shows
// them; the service's error text on failure.
base::Result<void, std::string> notify(AppState& state, const std::string& title,
                                       const std::string& body);

}  // namespace app_lib
