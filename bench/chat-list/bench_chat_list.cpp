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
#include <string>
#include <string_view>
#include <vector>

#include "app_lib/shell/testing/shell_driver.h"
#include "json/writer.h"
#include "messenger_app/testing/profile_test_support.h"

namespace {

constexpr int kRounds = 7;
constexpr int kSmall = 100;
constexpr int kLarge = 10'000;

// `n` chats, newest first by activity; ids carry the round so that every answer differs. Each
// row's members come in name order.
std::string chats(int n, int round) {
  wire_json::Writer w;
  w.begin_array();
  for (int i = 0; i < n; ++i) {
    if (i > 0) w.comma();
    w.begin_object();
    w.key("alias");
    w.string("");
    w.comma();
    w.key("chat_id");
    w.string("r" + std::to_string(round) + "-" + std::to_string(i));
    w.comma();
    w.key("contact_id");
    w.string("inbox-" + std::to_string(100000 + i));
    w.comma();
    w.key("display_name");
    w.string("Собеседник " + std::to_string(i));
    w.comma();
    w.key("last_message_at");
    w.signed_integer(1700000000 - i);
    w.comma();
    w.key("preview_body");
    w.string("последнее сообщение беседы " + std::to_string(i));
    w.comma();
    w.key("preview_kind");
    w.string("text");
    w.comma();
    w.key("preview_out");
    w.boolean(i % 3 == 0);
    w.comma();
    w.key("trust_state");
    w.string("Verified");
    w.comma();
    w.key("unread");
    w.signed_integer(i % 5);
    w.comma();
    w.key("updated_at");
    w.signed_integer(1700000000 - i);
    w.end_object();
  }
  w.end_array();
  return w.take();
}

// `text` as a JSON string.
std::string json_string(std::string_view text) {
  wire_json::Writer w;
  w.string(text);
  return w.take();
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
                                json_string(newest) + R"() await frame();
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
