/*
 * Turns an error into the Russian words for it. A messaging error is looked up by its kind in a
 * table, except that a group rule brings its own text and a relay failure is passed on to the
 * overload for relay errors.
 */
#include "messenger_app/messaging/failure_words.h"

#include <array>
#include <string_view>

namespace messenger_app::messaging {

namespace {

using messenger_relay_client::RelayClientError;
using Kind = MessagingError::Kind;

// In the order of MessagingError::Kind, the two kinds that carry their own words (a group rule,
// a relay failure) included as empty.
constexpr std::array<std::string_view, 15> kKindWords = {
    "",
    "",
    "не удался шаг шифрования или данные непригодны",
    "сбой хранилища профиля",
    "сеанс с собеседником устарел",
    "контакт не подтверждён или заблокирован",
    "ещё нет ключа собеседника",
    "очередь писем, ждущих ключа, полна",
    "текст слишком длинный",
    "набор ключей собеседника отвергнут",
    "версии рукопожатия не совпали",
    "файл больше допустимого размера",
    "реле не подтвердило хранение файла",
    "реле для файла не удалось проверить",
    "для первого контакта нет лукового маршрута",
};

}  // namespace

std::string failure_words(const RelayClientError& error) {
  using Relay = RelayClientError::Kind;
  switch (error.kind()) {
    case Relay::RelayUnavailable:
      return "реле не отвечает";
    case Relay::Unauthorized:
      return "реле отказало в доступе";
    case Relay::QuotaExceeded:
      return "на реле нет места";
    case Relay::PayloadTooLarge:
      return "реле не принимает запись такого размера";
    case Relay::Malformed:
      return "ответ реле не удалось прочитать";
    case Relay::RateLimited:
      return "реле просит обращаться реже";
    case Relay::Expired:
      return "запись на реле устарела";
    case Relay::NotFound:
      return "реле не знает такого запроса (старая версия реле?)";
    case Relay::Conflict:
      return "реле сообщило о конфликте записей";
    case Relay::ProtocolMismatch:
      return "реле работает по другой версии протокола";
    case Relay::Server:
      // The one relay text with a detail in it: a status of 503 ends the words with "(503)".
      return "сбой на стороне реле (" + std::to_string(error.status()) + ")";
    case Relay::ProxyRequired:
      return "нужен прокси, но он не настроен";
  }
  // Reached only by a value outside the cases above, which then reads like an unavailable relay.
  return "реле не отвечает";
}

std::string failure_words(const MessagingError& error) {
  switch (error.kind) {
    case Kind::GroupProtocol:
      // The words are copied out of the payload, so the result does not depend on the error's
      // lifetime.
      return std::string(std::get<std::string_view>(error.payload));
    case Kind::Relay:
      return failure_words(std::get<RelayClientError>(error.payload));
    default:
      // The kind's number is the table index, so a new kind needs its words at the same position.
      // A handshake mismatch, for example, is number 10 and takes the eleventh entry. A number
      // past the end throws from at() rather than reading outside the table.
      return std::string(kKindWords.at(size_t(error.kind)));
  }
}

}  // namespace messenger_app::messaging
