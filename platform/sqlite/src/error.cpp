/*
 * Formats an Error as a single line, such as "sqlite error 1: message".
 */
#include "sqlite/error.h"

namespace sqlite {

std::string display(const Error& error) {
  return "sqlite error " + std::to_string(error.code) + ": " + error.message;
}

}  // namespace sqlite
