/*
 * Runs a devnet as a child process and learns of its state through files: the constructor polls
 * the log for the ready line, then reads the environment file the devnet wrote and takes the relay
 * list from it. Each failed step records a test failure and returns early, so ready_ is set last
 * and the caller has to check it. Funding starts the same binary a second time, pointed at the
 * same net directory, which is how it finds the running devnet.
 */
#include "devnet_process.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "devnet/environment_file.h"

namespace journeys {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Its relays must become roster members first, each with a store to make: on a machine that
// runs every test at once that takes a while.
constexpr auto kReadyLimit = 120s;
constexpr auto kFundLimit = 60s;
constexpr size_t kLogTail = 3000;

// A file that cannot be opened reads as empty, so the log can be polled before it exists.
std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Counts bytes: a text of 3500 loses its first 500 and gains the ellipsis.
std::string tail(std::string text) {
  return text.size() > kLogTail ? "…" + text.substr(text.size() - kLogTail) : text;
}

// Empty pieces are dropped: "a,,b" gives a and b, and an empty text gives an empty list.
std::vector<std::string> comma_separated(const std::string& text) {
  std::vector<std::string> out;
  for (size_t at = 0; at < text.size();) {
    size_t end = std::min(text.find(',', at), text.size());
    if (end > at) out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

Environment plain_environment() { return {{"PATH", "/usr/bin:/bin"}}; }

}  // namespace

DevnetProcess::DevnetProcess(std::filesystem::path dir, std::vector<std::string> options)
    : dir_(std::move(dir)) {
  std::filesystem::create_directories(dir_);
  std::vector<std::string> command{TAVRIN_DEVNET_BIN, "--dir", (dir_ / "net").string()};
  command.insert(command.end(), options.begin(), options.end());
  process_ = std::make_unique<ChildProcess>(
      ChildLaunch{std::move(command), plain_environment(), dir_ / "devnet.log"});
  const auto deadline = Clock::now() + kReadyLimit;
  // A devnet that exits early ends the wait at once instead of using up the limit.
  while (Clock::now() < deadline && process_->running() &&
         read_file(dir_ / "devnet.log").find("devnet ready") == std::string::npos)
    std::this_thread::sleep_for(100ms);
  if (!process_->running() ||
      read_file(dir_ / "devnet.log").find("devnet ready") == std::string::npos) {
    ADD_FAILURE() << "tavrin-devnet did not say it was ready:\n" << log();
    return;
  }
  auto environment = devnet::read_environment_file(dir_ / "net" / "devnet.env");
  if (!environment) {
    ADD_FAILURE() << environment.error();
    return;
  }
  environment_ = std::move(*environment);
  // A missing variable becomes an empty entry here, hence no relays, and ready_ stays false.
  relays_ = comma_separated(environment_["TAVRIN_DEVNET_RELAYS"]);
  EXPECT_FALSE(relays_.empty()) << log();
  ready_ = !relays_.empty();
}

DevnetProcess::~DevnetProcess() {
  // SIGTERM first: the devnet stops its relays and servers itself.
  if (process_) process_->stop(15s);
}

std::string DevnetProcess::gateway() const {
  auto found = environment_.find("TAVRIN_DEVNET_GATEWAY_URL");
  return found == environment_.end() ? std::string() : found->second;
}

std::filesystem::path DevnetProcess::state_root_of(const std::string& person) const {
  return dir_ / "net" / "people" / person;
}

std::string DevnetProcess::fund(const std::string& address, uint64_t atoms) {
  // Held until the command ends, so a second caller may wait up to kFundLimit before its own run
  // starts.
  std::lock_guard one_at_a_time(funding_);
  auto run = run_tool({TAVRIN_DEVNET_BIN, "fund", address, std::to_string(atoms), "--dir",
                       (dir_ / "net").string()},
                      plain_environment(), kFundLimit);
  EXPECT_EQ(run.status, 0) << "tavrin-devnet fund " << address << " " << atoms << ":\n"
                           << run.out;
  return run.status == 0 ? run.out : std::string();
}

std::string DevnetProcess::log() const {
  std::string text = tail(read_file(dir_ / "devnet.log"));
  // Relay directories are counted up from 0, and the first missing number ends the walk.
  for (size_t i = 0; std::filesystem::exists(dir_ / "net" / ("relay-" + std::to_string(i))); ++i) {
    const auto relay = dir_ / "net" / ("relay-" + std::to_string(i));
    text += "\n== relay-" + std::to_string(i) + " log ends:\n" + tail(read_file(relay / "relay.log")) +
            tail(read_file(relay / "relay.err.log"));
  }
  return text;
}

}  // namespace journeys
