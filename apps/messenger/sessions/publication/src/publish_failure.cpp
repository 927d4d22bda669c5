/*
 * Turns a failed publication into Russian text for the user, and recognises such text again to
 * give it a code. Relay errors with a fixed explanation are picked by kind, by route and, for
 * server errors, by status; the rest fall through to failure_words. The way back searches for the
 * same constants, so the wording itself links the two functions.
 */
#include "messenger_app/publication/publish_failure.h"

#include "messenger_app/messaging/failure_words.h"
#include "messenger_relay_client/relay_client_error.h"

namespace messenger_app::messaging {
namespace {

using messenger_relay_client::RelayClientError;

// Also the search key for kOwnerRefusedCode: after a change of wording, text produced earlier no
// longer yields the code.
constexpr std::string_view kOwnerRefusedText =
    "реле не признаёт этот профиль владельцем ящика. Если профиль создан только что, повторите через несколько минут. Если он восстановлен по фразе и создан старой версией приложения, ящик закреплён за токеном прежней установки, и повтор не поможет: свяжите это устройство с прежним, токен придёт вместе с профилем. Без прежнего устройства ящик освободится, только когда реле уберёт его как заброшенный";
constexpr std::string_view kSupersededText =
    "эта личность восстановлена по фразе на другом устройстве, и его набор ключей заменил набор этого устройства: новые отправители пишут туда. Уже идущие беседы остаются здесь, новых контактов это устройство не получит";
// Has no code of its own, because the cause stays unknown; publish_failure_code returns nullopt
// for it.
constexpr std::string_view kOnionText =
    "ни одно реле роя не подтвердило запись по луковому маршруту. Промежуточное реле отвечает одним и тем же кодом и на сбой маршрута, и на отказ в ящике, поэтому причину приложение не знает. Если профиль восстановлен по фразе и создан старой версией приложения, ящик может быть закреплён за токеном прежней установки; иначе это сбой маршрута, и следующая разблокировка попробует снова";

}  // namespace

bool is_proxy_required(const MessagingError& error) {
  const auto* relay = std::get_if<RelayClientError>(&error.payload);
  return error.kind == MessagingError::Kind::Relay && relay &&
         relay->kind() == RelayClientError::Kind::ProxyRequired;
}

std::string publish_failure_words(const MessagingError& error, bool over_onion) {
  const auto* relay = error.kind == MessagingError::Kind::Relay
                          ? std::get_if<RelayClientError>(&error.payload)
                          : nullptr;
  if (relay) {
    switch (relay->kind()) {
      case RelayClientError::Kind::Unauthorized:
        // Over onion the same refusal may come from a broken route, so the text must not claim
        // that the owner was refused.
        return std::string(over_onion ? kOnionText : kOwnerRefusedText);
      case RelayClientError::Kind::Expired:
        return std::string(kSupersededText);
      case RelayClientError::Kind::Server:
        // A direct 502 leaves the switch and gets the general words, as does a 503 on either
        // route.
        if (over_onion && relay->status() == 502) return std::string(kOnionText);
        break;
      default:
        break;
    }
  }
  return failure_words(error);
}

std::optional<std::string_view> publish_failure_code(std::string_view text) {
  if (text.find(kOwnerRefusedText) != std::string_view::npos) return kOwnerRefusedCode;
  if (text.find(kSupersededText) != std::string_view::npos) return kSupersededCode;
  return std::nullopt;
}

}  // namespace messenger_app::messaging
