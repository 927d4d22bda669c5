// The two encodings inside a payment link: percent-encoding of the address, label and message,
// and URL-safe base64 without padding of the memo bytes. Pure functions; any thread.
#pragma once

#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "messenger_app/payment_uri/payment_uri_error.h"

namespace messenger_app::payment_uri {

// "%" and two hexadecimal digits of either case stand for one byte; every other byte, "+"
// included, is itself. A "%" without two digits refuses the whole text (BadPercentEncoding).
base::Result<base::Bytes, PaymentUriError> percent_decode(std::string_view text);

// A-Z a-z 0-9 - _ as 0 to 63; any other character (padding included) is BadMemo naming it, and
// so are left-over bits that are not zero.
base::Result<base::Bytes, PaymentUriError> base64url_decode(std::string_view text);

}  // namespace messenger_app::payment_uri
