/*
 * Names an error's kind; a value outside the listed kinds leaves the switch and reads as "Store".
 */
#include "messenger_app/messaging/messaging_error.h"

namespace messenger_app::messaging {

std::string_view debug(MessagingError error) {
  switch (error.kind) {
    case MessagingError::Kind::Crypto:
      return "Crypto";
    case MessagingError::Kind::Store:
      return "Store";
    case MessagingError::Kind::ContactNotTrusted:
      return "ContactNotTrusted";
  }
  return "Store";
}

}  // namespace messenger_app::messaging
