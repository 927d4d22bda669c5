// What the page is answered when an operation of the core's face fails: the core's own words
// when it gave any, else the page's words of the kind (a text's refused send) or the code of
// the kind ("store", "refused"). The one place where
// the face's errors become the page's. Free function; any thread.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/result.h"
#include "messenger_app/face/errors.h"

namespace app_lib {

// The page's words of a one-to-one text's send refused by the core, beside the relay's and the
// mailbox's (app_state.h).
inline constexpr std::string_view kStalePersonalRelayInvite =
    "приглашение личного реле устарело — примите заново";
inline constexpr std::string_view kSendContactRead = "send-contact-read";
inline constexpr std::string_view kSendContactWrite = "send-contact-write";
inline constexpr std::string_view kMediaNeedsApproval =
    "Одобрите контакт, чтобы отправлять файлы, голосовые и звонки (пока доступен только текст).";
// And of a voice note's: larger than its relay takes or than one message carries, or not
// written (the file system's words follow).
inline constexpr std::string_view kVoiceOverRelayLimit =
    "голосовое слишком большое: это реле столько не примет";
inline constexpr std::string_view kVoiceOverMessageLimit =
    "голосовое слишком большое: больше, чем уходит одним сообщением";
inline constexpr std::string_view kVoiceNotWritten = "не удалось сохранить запись: ";
// And of a file's resend: the row is no outgoing file row left unsent, or no copy of its file is
// left.
inline constexpr std::string_view kNothingToResend =
    "повторять нечего: такого неотправленного файла в этом чате нет";
inline constexpr std::string_view kResendFileGone =
    "файла этого сообщения больше нет на устройстве — выберите его заново";
// And of a group's send.
inline constexpr std::string_view kPublishMailboxFirst = "опубликуйте свой mailbox";
inline constexpr std::string_view kRemovedFromGroup =
    "вас удалили из этой группы: писать в неё больше нельзя";

// And the wallet's: a payment link looked for in a text that holds none, and the relay income of
// a profile without a receive address.
inline constexpr std::string_view kNoPaymentLink = "в этом сообщении нет платёжной ссылки";
inline constexpr std::string_view kNoReceiveAddress = "нет адреса получения — профиль не готов";
// And a TavID reveal's, of a commitment without its ticket, a ticket that does not read and one
// whose nonce does not.
inline constexpr std::string_view kNoTavidTicket =
    "нет сохранённого commit-тикета для этого имени — сначала выполните commit";
inline constexpr std::string_view kGarbledTavidTicket = "повреждённый commit-тикет";
inline constexpr std::string_view kGarbledTavidNonce = "повреждённый nonce в тикете";

std::string page_refusal(const messenger_app::face::Error& error);

inline base::Failure<std::string> refuse(const messenger_app::face::Error& error) {
  return base::fail(page_refusal(error));
}

// Whether a face's error is of the kind `kind`, for a command whose words depend on it.
template <class Kind>
bool is_kind(const messenger_app::face::Error& error, Kind kind) {
  const auto* held = std::get_if<Kind>(&error.kind);
  return held && *held == kind;
}

// A face operation's value, or its failure in the page's words: what a command's TRY takes.
template <class T>
base::Result<T, std::string> worded(base::Result<T, messenger_app::face::Error> done) {
  if (!done) return refuse(done.error());
  if constexpr (std::is_void_v<T>)
    return base::ok();
  else
    return std::move(done).value();
}

}  // namespace app_lib
