#include "app_lib/shell/standin_commands.h"

#include <memory>

#include "app_lib/app_status.h"
#include "json/codec.h"

namespace app_lib {

PageCallHandler standin_commands(AppHandle app) {
  return [app](PageCall& call) {
    if (call.name != "app_status") return false;
    auto responder = std::make_shared<Responder>(std::move(call.responder));
    app.post([app, responder] {
      auto status = app_status(app);
      if (status) {
        responder->resolve(wire_json::to_json(*status));
      } else {
        responder->reject(status.error());
      }
    });
    return true;
  };
}

}  // namespace app_lib
