// The error of the messaging core's operations on stored and received data. Only the kinds
// that the history, staging and contact-trust operations raise so far. Plain value; any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "messenger_store/store_error.h"

namespace messenger_app::messaging {

struct MessagingError {
  enum class Kind : uint8_t {
    Crypto = 2,             // decryption or authentication of stored or received data failed
    Store = 3,              // the profile store failed; its own error is dropped
    ContactNotTrusted = 5,  // the contact's trust does not allow the operation
  };

  MessagingError(Kind kind) : kind(kind) {}
  // Every store failure is Store; the store's own error is dropped.
  MessagingError(const messenger_store::StoreError&) : kind(Kind::Store) {}

  Kind kind;
};

// The variant name: "Crypto", "Store", "ContactNotTrusted".
std::string_view debug(MessagingError error);

template <class T>
using Result = base::Result<T, MessagingError>;

}  // namespace messenger_app::messaging
