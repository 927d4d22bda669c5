#include "app_lib/lan/walk_race.h"

#include <chrono>
#include <stop_token>
#include <thread>
#include <vector>

#include "app_lib/lan/chain_first_contact.h"
#include "base/stoppable_pause.h"
#include "messenger_app/face/session.h"
#include "messenger_gateway_client/checkpoint_audit.h"

namespace app_lib::lan {
namespace {

namespace face = messenger_app::face;
namespace gw = messenger_gateway_client;
using namespace std::chrono_literals;

constexpr auto kStopPoll = 100ms;

}  // namespace

bool run_until_stopped(const StopCheck& stop, const std::function<void(std::stop_token)>& work) {
  if (stop()) return false;
  std::stop_source abandon;
  {
    std::jthread watcher([&](std::stop_token finished) {
      while (base::pause_unless_stopped(kStopPoll, finished)) {
        if (stop()) {
          abandon.request_stop();
          return;
        }
      }
    });
    work(abandon.get_token());
  }
  return !abandon.stop_requested();
}

std::optional<RootlessAnswer> ask_rootless_walk(const RootlessWalk& walk, const StopCheck& stop) {
  std::optional<RootlessAnswer> answer;
  if (!run_until_stopped(stop,
                         [&](std::stop_token token) { answer = chain_first_contact(walk, token); }))
    return std::nullopt;
  return answer;
}

void ask_checkpoint_walk(const RootlessWalk& walk, const StopCheck& stop) {
  auto genesis = face::genesis_internal_from_display(walk.document.genesis_hash);
  if (!genesis) return;
  std::vector<gw::GatewayClient> clients;
  face::FirstContact& first_contact = walk.session->first_contact();
  for (const auto& target : face::gateway_targets_from_file(walk.document).targets) {
    auto client = first_contact.gateway_client_for(target, walk.transport);
    if (!client) continue;
    client->with_chain(walk.document.chain_id, *genesis);
    clients.push_back(std::move(client).value());
  }
  if (clients.empty()) return;
  run_until_stopped(stop, [&](std::stop_token token) {
    gw::proven_headers::drive_checkpoint_audit(
        *walk.headers, clients, [&] { return token.stop_requested(); },
        {.wait =
             [&](std::chrono::milliseconds pause) { base::pause_unless_stopped(pause, token); }},
        token);
  });
}

}  // namespace app_lib::lan
