// How drawing the conversation list grows with its length, in the real window over a scripted
// core: the list answered with 100 chats and with 10,000, each drawn after a tick of the event
// store; the time from the tick until the newest row is on screen (two animation frames
// later), p50 over several rounds of each, in one process. Prints both and whether 10,000
// chats cost at most three times 100. Without a display it runs itself under
// scripts/headless-session.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app_lib/shell/testing/shell_driver.h"
#include "messenger_app/testing/profile_test_support.h"

namespace {

constexpr int kRounds = 7;
constexpr int kSmall = 100;
constexpr int kLarge = 10'000;

// `n` chats, newest first by activity; ids carry the round so that every answer differs.
std::string chats(int n, int round) {
  nlohmann::json rows = nlohmann::json::array();
  for (int i = 0; i < n; ++i) {
    rows.push_back({{"chat_id", "r" + std::to_string(round) + "-" + std::to_string(i)},
                    {"contact_id", "inbox-" + std::to_string(100000 + i)},
                    {"trust_state", "Verified"},
                    {"updated_at", 1700000000 - i},
                    {"last_message_at", 1700000000 - i},
                    {"preview_kind", "text"},
                    {"preview_body", "последнее сообщение беседы " + std::to_string(i)},
                    {"preview_out", i % 3 == 0},
                    {"unread", i % 5},
                    {"display_name", "Собеседник " + std::to_string(i)},
                    {"alias", ""}});
  }
  return rows.dump();
}

double p50(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

}  // namespace

int main(int, char** argv) {
  if (getenv("DISPLAY") == nullptr) {
    execl(TAVRIN_HEADLESS_SESSION, TAVRIN_HEADLESS_SESSION, argv[0], static_cast<char*>(nullptr));
    std::perror("headless-session");
    return 1;
  }
  using namespace app_lib::testing;
  messenger_app::testing::TempDir root;
  ScriptedCore core;
  core.answer("app_status", R"({"profile_exists":true,"unlocked":true,"password_protected":true,"platform":"linux"})");
  core.answer("account_kind", R"("private")");
  core.answer("list_profiles", R"([{"id":"default","account_kind":"private","password_protected":true,"active":true}])");
  core.answer("poll_events", "[]");
  core.answer("list_groups", "[]");
  core.answer("list_group_invites", "[]");
  core.answer("list_chats", chats(kSmall, -1));
  ShellDriver driver(DriverOptions{root.path(), core.handler()});
  if (!driver.started()) return std::fprintf(stderr, "no window: %s\n", driver.start_error().c_str()), 1;
  if (!driver.wait_until("document.querySelector('[data-role=chat-row]')", std::chrono::seconds(15)))
    return std::fprintf(stderr, "the chats section did not show\n"), 1;

  std::vector<double> small, large;
  for (int round = 0; round < kRounds; ++round) {
    for (int n : {kSmall, kLarge}) {
      core.answer("list_chats", chats(n, round));
      std::string newest = "r" + std::to_string(round) + "-0";
      auto ms = driver.eval(R"(
        const page = (await import(document.querySelector('script[type=module]').src)).default;
        const frame = () => new Promise((r) => requestAnimationFrame(r));
        const start = performance.now();
        page.events.ticked();
        while (document.querySelector('[data-role=chat-row]')?.dataset.id !== )" +
                                nlohmann::json(newest).dump() + R"() await frame();
        await frame();
        await frame();
        return performance.now() - start;)",
                            std::chrono::seconds(30));
      if (!ms) return std::fprintf(stderr, "round %d of %d chats: %s\n", round, n, ms.error().c_str()), 1;
      (n == kSmall ? small : large).push_back(std::stod(*ms));
    }
  }
  double a = p50(small), b = p50(large);
  bool ok = b <= 3 * a;
  std::printf("chat list drawn: %d chats p50 %.1f ms, %d chats p50 %.1f ms, ratio %.2f (at most 3: %s)\n", kSmall, a, kLarge,
              b, b / a, ok ? "yes" : "no");
  return ok ? 0 : 1;
}
