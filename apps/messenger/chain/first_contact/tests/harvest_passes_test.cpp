// The pass loop over scripted sources: which sources each pass asks, the pauses between passes,
// the order of the answers and misses, and a stop that ends the harvest with nothing.
#include "messenger_app/first_contact/harvest_passes.h"

#include <gtest/gtest.h>

#include <map>
#include <stop_token>
#include <vector>

#include "base/bytes.h"

namespace messenger_app::first_contact {
namespace {

using std::chrono::milliseconds;
using Ask = DescriptorAsk;

// Bodies with descriptors are the desktop harvest tests' business; statuses and refusals are
// enough for the passes.
Ask status(uint16_t code) { return {Ask::Status{code, ""}}; }
Ask refused() { return {Ask::Refused{"нет клиента"}}; }

// Answers each source from its script, one entry per pass (the last repeated), and records
// every ask and pause in the order they happened.
struct Script {
  std::map<size_t, std::vector<Ask>> answers;
  std::vector<std::string> log;

  HarvestActions actions() {
    return {.ask =
                [this](size_t source) {
                  auto& script = answers.at(source);
                  size_t asked = 0;
                  for (const auto& line : log) asked += line == "ask " + std::to_string(source);
                  log.push_back("ask " + std::to_string(source));
                  return script[std::min(asked, script.size() - 1)];
                },
            .pause =
                [this](milliseconds pause) {
                  log.push_back("pause " + std::to_string(pause.count()));
                }};
  }
};

TEST(HarvestPasses, RetriedSourcesAreAskedInPacedPasses) {
  const std::vector<std::string> sources{"https://a", "https://b", "https://c"};
  Script script{.answers = {{0, {status(503)}}, {1, {status(404)}}, {2, {status(429), refused()}}}};
  auto harvest = harvest_descriptors(sources, {milliseconds(10), 4}, script.actions());
  ASSERT_TRUE(harvest);
  EXPECT_EQ(script.log, (std::vector<std::string>{"ask 0", "ask 1", "ask 2", "pause 10", "ask 0",
                                                  "ask 2", "pause 20", "ask 0", "pause 40",
                                                  "ask 0"}));
  EXPECT_TRUE(harvest->found.empty());
  EXPECT_EQ(harvest->misses, (std::vector<DescriptorMiss>{{"https://a", "ответил 503", 4},
                                                          {"https://b", "ответил 404", 1},
                                                          {"https://c", "нет клиента", 2}}));
  EXPECT_EQ(harvest->asked, 3u);
}

TEST(HarvestPasses, NoSourcesAndNoPassesAreStillOneHarvest) {
  Script script;
  auto empty = harvest_descriptors({}, {milliseconds(10), 4}, script.actions());
  EXPECT_EQ(empty, DescriptorHarvest{});
  EXPECT_TRUE(script.log.empty());

  const std::vector<std::string> one{"https://a"};
  script.answers = {{0, {status(503)}}};
  auto single = harvest_descriptors(one, {milliseconds(10), 0}, script.actions());
  EXPECT_EQ(script.log, std::vector<std::string>{"ask 0"});
  ASSERT_TRUE(single);
  EXPECT_EQ(single->misses, (std::vector<DescriptorMiss>{{"https://a", "ответил 503", 1}}));
}

TEST(HarvestPasses, AStopEndsTheHarvestWithNothing) {
  const std::vector<std::string> sources{"https://a", "https://b"};
  struct Case {
    const char* name;
    bool stop_in_pause;  // else at the first ask of pass 1
  } cases[] = {{"during the pause", true}, {"during an ask", false}};
  for (const auto& c : cases) {
    std::stop_source stop;
    int asks = 0;
    HarvestActions actions{.ask =
                               [&](size_t) {
                                 ++asks;
                                 if (!c.stop_in_pause) stop.request_stop();
                                 return status(503);
                               },
                           .pause = [&](milliseconds) { stop.request_stop(); }};
    EXPECT_EQ(harvest_descriptors(sources, {milliseconds(1), 4}, actions, stop.get_token()),
              std::nullopt)
        << c.name;
    EXPECT_EQ(asks, c.stop_in_pause ? 2 : 1) << c.name;
  }
}

}  // namespace
}  // namespace messenger_app::first_contact
