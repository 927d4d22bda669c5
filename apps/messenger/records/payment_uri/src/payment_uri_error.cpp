/*
 * Turns a payment link error into one Russian sentence, choosing the wording by kind and inserting
 * the detail where that kind's sentence quotes it.
 */
#include "messenger_app/payment_uri/payment_uri_error.h"

namespace messenger_app::payment_uri {

std::string display(const PaymentUriError& error) {
  using Kind = PaymentUriError::Kind;
  const std::string& d = error.detail;
  // The switch has no default, so a compiler that warns about unhandled enumerators can point out
  // a newly added kind.
  switch (error.kind) {
    case Kind::NotPaymentLink:
      return "это не платёжная ссылка Tavrin (нужно начало `" + std::string(kScheme) + ":`)";
    case Kind::NoAddress:
      return "в этой ссылке не назван адрес";
    case Kind::BadAddress:
      return "по адресу из ссылки платить нельзя: " + d;
    case Kind::BadAmount:
      return "«" + d + "» — не сумма";
    case Kind::AmountAboveSupply:
      return "сумма в ссылке больше всего выпуска";
    case Kind::AmountBelowAtom:
      return "сумма в ссылке просит долю меньше одного атома";
    case Kind::BadMemo:
      return "memo в ссылке не читается: " + d;
    case Kind::MemoTooLong:
      // This kind reports its size through `length` and ignores `detail`; a 513-byte memo ends the
      // sentence with `512 байт: 513`.
      return "memo в ссылке длиннее " + std::to_string(kMaxMemoBytes) +
             " байт: " + std::to_string(error.length);
    case Kind::DuplicateParameter:
      return "параметр «" + d + "» назван дважды";
    case Kind::UnsupportedRequirement:
      return "ссылка требует «" + d + "», а это приложение такого не умеет";
    case Kind::SeveralRecipients:
      return "ссылка просит нескольких получателей («" + d + "»), форма платит одному";
    case Kind::BadPercentEncoding:
      return "в ссылке испорчено процентное кодирование: «" + d + "»";
  }
  // Reached only when `kind` holds a value that none of the cases names.
  return "?";
}

}  // namespace messenger_app::payment_uri
