// One program per state root, in one process: the lock is taken per open lock file, as two
// programs take it. A start while the holder serves is handed over; a start while the holder is
// ending waits until the holder has gone, then holds the state root itself.
#include "app_lib/shell/single_instance.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "messenger_app/testing/profile_test_support.h"

namespace app_lib {
namespace {

using namespace std::chrono_literals;

std::unique_ptr<SingleInstance> holder_of(const std::filesystem::path& root) {
  auto claimed = SingleInstance::claim(root, 5s);
  if (!claimed) ADD_FAILURE() << claimed.error();
  if (!claimed || !std::holds_alternative<std::unique_ptr<SingleInstance>>(*claimed)) return {};
  return std::move(std::get<std::unique_ptr<SingleInstance>>(*claimed));
}

TEST(SingleInstance, AStartWhileTheHolderEndsWaitsForItInsteadOfBeingHandedOver) {
  messenger_app::testing::TempDir root;
  std::unique_ptr<SingleInstance> first = holder_of(root.path());
  ASSERT_TRUE(first);

  // While the holder serves, a later start is handed over.
  int brought = 0;
  first->serve([&] { ++brought; });
  std::atomic<bool> asked = false;
  std::optional<base::Result<SingleInstance::Claim, std::string>> later;
  std::jthread start([&] {
    later.emplace(SingleInstance::claim(root.path(), 5s));
    asked = true;
  });
  while (!asked) g_main_context_iteration(nullptr, FALSE);
  start.join();
  ASSERT_TRUE(later && later->has_value()) << (later ? later->error() : "");
  EXPECT_TRUE(std::holds_alternative<SingleInstance::HandedOver>(**later));
  EXPECT_EQ(brought, 1);

  // Its window closed, the holder ends its session: a start meanwhile is not handed over to the
  // window that is gone, and takes the state root once the holder has gone.
  first->stop_serving();
  std::atomic<bool> claimed = false;
  std::unique_ptr<SingleInstance> second;
  std::jthread next([&] {
    second = holder_of(root.path());
    claimed = true;
  });
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(claimed);
  first.reset();
  next.join();
  EXPECT_TRUE(second);
  EXPECT_EQ(brought, 1);
}

}  // namespace
}  // namespace app_lib
