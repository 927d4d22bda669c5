#include "app_lib/page_refusal.h"

#include <variant>

namespace app_lib {

std::string page_refusal(const messenger_app::face::Error& error) {
  if (!error.detail.empty()) return error.detail;
  return std::visit(
      [](auto kind) -> std::string {
        using Kind = decltype(kind);
        return kind == Kind::Store ? "store" : "refused";
      },
      error.kind);
}

}  // namespace app_lib
