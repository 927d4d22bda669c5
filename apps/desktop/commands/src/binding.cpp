#include "app_lib/commands/binding.h"

namespace app_lib::commands {

std::string state_not_managed(std::string_view command) {
  std::string text = "state not managed for field `state` on command `";
  text.append(command).append("`. You must call `.manage()` before using this command");
  return text;
}

void deliver(Responder& responder, Answer answer) {
  if (answer) {
    responder.resolve(std::move(answer).value());
  } else {
    responder.reject(std::move(answer).error());
  }
}

}  // namespace app_lib::commands
