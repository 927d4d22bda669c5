#include "app_lib/lan_commands/network_command.h"

namespace app_lib {

base::Result<void, TaskFailed> run_on_blocking_pool(const AppHandle& app,
                                                    std::function<void()> task) {
  return app.run_blocking(std::move(task));
}

}  // namespace app_lib
