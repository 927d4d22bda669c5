/*
 * Cuts a payment link out of free text and turns a link into a checked request. The two entry
 * points do not call each other: find_payment_uri only returns a view into the caller's text, so
 * that text must outlive it, and a found link may still be refused by PaymentRequest::parse.
 * Parsing goes from scheme to address to query parameters and stops at the first refusal, so no
 * half-filled request is returned.
 */
#include "messenger_app/payment_uri/payment_request.h"

#include <set>

#include "base/utf8.h"
#include "messenger_app/payment_uri/amount.h"
#include "messenger_app/payment_uri/link_decoding.h"
#include "messenger_onchain_pay/payment_address.h"

namespace messenger_app::payment_uri {
namespace {

using Kind = PaymentUriError::Kind;

constexpr std::string_view kLinkStart = "tavrin:";
constexpr std::string_view kRequiredPrefix = "req-";

PaymentUriError refusal(Kind kind, std::string_view detail = {}) {
  return {.kind = kind, .detail = std::string(detail)};
}

// What a sentence may put right after a link: , . ! " ' ) ; ? and ».
size_t without_closing_punctuation(std::string_view candidate) {
  constexpr std::string_view kClosers = ",.!\"');?";
  constexpr std::string_view kGuillemet = "\xC2\xBB";
  size_t end = candidate.size();
  while (end > 0) {
    std::string_view head = candidate.substr(0, end);
    // The guillemet takes two bytes in UTF-8 and must match as a pair; testing its last byte alone
    // could cut another character in half. For `abc»!` the loop drops `!`, then both bytes of `»`.
    if (head.ends_with(kGuillemet)) {
      end -= kGuillemet.size();
    } else if (kClosers.find(head.back()) != std::string_view::npos) {
      end -= 1;
    } else {
      break;
    }
  }
  return end;
}

// The bytes of a label or message as text; BadPercentEncoding with the value as written when
// they do not decode or are not UTF-8.
base::Result<std::string, PaymentUriError> decoded_text(std::string_view value) {
  base::Bytes bytes = TRY(percent_decode(value));
  std::string text(base::as_text(bytes));
  if (!base::valid_utf8(text)) return base::fail(refusal(Kind::BadPercentEncoding, value));
  return text;
}

}  // namespace

std::optional<std::string_view> find_payment_uri(std::string_view text) {
  size_t start = text.find(kLinkStart);
  if (start == std::string_view::npos) return std::nullopt;
  std::string_view candidate = text.substr(start);
  // Every byte up to the first white space character: trim_start shortens the rest exactly when
  // one starts there.
  size_t end = 0;
  while (end < candidate.size() &&
         base::trim_start(candidate.substr(end)).size() == candidate.size() - end)
    ++end;
  candidate = candidate.substr(0, without_closing_punctuation(candidate.substr(0, end)));
  // Stripping cannot eat into the scheme, because `:` is not a closer. `tavrin:).` shrinks to the
  // bare `tavrin:`, which counts as no link.
  if (candidate.size() <= kLinkStart.size()) return std::nullopt;
  return candidate;
}

base::Result<PaymentRequest, PaymentUriError> PaymentRequest::parse(
    std::string_view link, messenger_onchain_pay::PayNetwork network) {
  if (!link.starts_with(kLinkStart)) return base::fail(refusal(Kind::NotPaymentLink));
  std::string_view rest = link.substr(kLinkStart.size());
  size_t question = rest.find('?');
  std::string_view address_part = rest.substr(0, question);
  // Without the npos check, question + 1 would wrap to 0 and the address would be read again as
  // the query.
  std::string_view query =
      question == std::string_view::npos ? std::string_view() : rest.substr(question + 1);

  PaymentRequest request;
  base::Bytes address = TRY(percent_decode(address_part));
  request.address = std::string(base::as_text(address));
  if (!base::valid_utf8(request.address))
    return base::fail(refusal(Kind::BadAddress, "адрес не является текстом"));
  if (request.address.empty()) return base::fail(refusal(Kind::NoAddress));
  // Only the error is used here; the request keeps the address as decoded text.
  if (auto kind =
          messenger_onchain_pay::payment_address::address_for_network(request.address, network);
      !kind)
    return base::fail(refusal(Kind::BadAddress, kind.error()));

  // Holds keys as written, `req-` included and escapes not decoded. So `amount` and `req-amount`
  // may both appear, and the later one overwrites the field.
  std::set<std::string, std::less<>> seen;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;

    // Splits at the first `=` only, so `memo=aGk=` passes `aGk=` on to the memo decoder.
    size_t equals = piece.find('=');
    if (equals == std::string_view::npos)
      return base::fail(refusal(Kind::BadPercentEncoding, piece));
    std::string_view key = piece.substr(0, equals);
    std::string_view value = piece.substr(equals + 1);
    if (!seen.emplace(key).second) return base::fail(refusal(Kind::DuplicateParameter, key));
    // Applies to unknown keys too, and comes before the prefix is stripped, so the error names the
    // whole key.
    if (key.find('.') != std::string_view::npos)
      return base::fail(refusal(Kind::SeveralRecipients, key));
    bool required = key.starts_with(kRequiredPrefix);
    std::string_view name = required ? key.substr(kRequiredPrefix.size()) : key;

    if (name == "amount") {
      request.amount = TRY(parse_amount(value));
    } else if (name == "label") {
      request.label = TRY(decoded_text(value));
    } else if (name == "message") {
      request.message = TRY(decoded_text(value));
    } else if (name == "memo") {
      base::Bytes memo = TRY(base64url_decode(value));
      // The limit counts decoded bytes, not base64url symbols.
      if (memo.size() > kMaxMemoBytes)
        return base::fail(PaymentUriError{.kind = Kind::MemoTooLong, .length = memo.size()});
      request.memo = std::move(memo);
    } else if (name == "address") {
      // The path has already named the address, so even a first `address` parameter is a
      // duplicate.
      return base::fail(refusal(Kind::DuplicateParameter, key));
    } else if (required) {
      // Unknown parameters are fatal only with the `req-` prefix; without it they are skipped.
      return base::fail(refusal(Kind::UnsupportedRequirement, name));
    }
  }
  return request;
}

}  // namespace messenger_app::payment_uri
