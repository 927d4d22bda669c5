#include "messenger_onchain_pay/truc/version_policy.h"

#include <gtest/gtest.h>

namespace messenger_onchain_pay::truc {
namespace {

TEST(TrucVersionPolicy, WhichRefusalsAreAboutTheVersion) {
  const struct {
    std::string words;
    bool unsupported;
  } cases[] = {
      {"version", true},
      {"  VeRsIoN\t", true},
      {"bad-txns-version", true},
      {"sendrawtransaction: bad-txns-version (code 64)", true},
      {"tx-version", true},
      {"  TRUC-violation, version=3 tx ... ", true},
      {"truc violation", true},
      {"transaction version 3 unsupported", true},
      {"Version not supported", true},
      {"version: non-standard", true},
      {"NONSTANDARD VERSION", true},
      {"версия не поддерживается", true},
      {"ВЕРСИЯ НЕ ПОДДЕРЖИВАЕТСЯ", true},
      {"ВЕРСИЯ \xE2\x80\x94 НЕ ПОДДЕРЖ.", true},
      {"version too low", false},
      {"versions", false},
      {"non-standard", false},
      {"min relay fee not met", false},
      {"insufficient fee", false},
      {"", false},
      {" \t\n", false},
      {"\xff version unsupported", true},
  };
  for (const auto& c : cases) EXPECT_EQ(version_unsupported(c.words), c.unsupported) << c.words;
}

TEST(TrucVersionPolicy, FallbackOnlyFromVersionThree) {
  EXPECT_EQ(after_refusal(3, "  TRUC-violation: version=3 tx too big \n"),
            (Fallback{2, "версия 3 не принята (TRUC-violation: version=3 tx too big) — повтор "
                         "версией 2"}));
  EXPECT_EQ(after_refusal(3, "версия не поддерживается")->note,
            "версия 3 не принята (версия не поддерживается) — повтор версией 2");
  EXPECT_EQ(after_refusal(2, "bad-txns-version"), std::nullopt);
  EXPECT_EQ(after_refusal(3, "min relay fee not met"), std::nullopt);
  EXPECT_EQ(after_refusal(3, "   "), std::nullopt);
}

// What a caller's builder hands to its sender: here the raw hex and the version it was built at.
struct Built {
  std::string raw;
  uint32_t version;
};

// A sender that gives the listed answers in turn.
struct ScriptedNode {
  std::vector<SendAttempt> answers;
  std::vector<std::string> sent;
  SendAttempt operator()(const Built& built) {
    EXPECT_EQ(built.raw, "raw-v" + std::to_string(built.version));
    sent.push_back(built.raw);
    return answers.at(sent.size() - 1);
  }
};

base::Result<Built, std::string> raw_at(uint32_t version) {
  return Built{"raw-v" + std::to_string(version), version};
}

TEST(TrucVersionPolicy, SenderFallsBackOnceAtMost) {
  using namespace send_attempt;
  const struct {
    std::string name;
    uint32_t first;
    std::vector<SendAttempt> answers;
    std::vector<std::string> sent;
    base::Result<RecordSent, AsyncSendError> result;
  } cases[] = {
      {"accepted at once", 3, {Accepted{"txid3"}}, {"raw-v3"}, RecordSent{"txid3", {}}},
      {"refused about the version, then accepted",
       3,
       {Refused{"bad-txns-version"}, Accepted{"txid2"}},
       {"raw-v3", "raw-v2"},
       RecordSent{"txid2", {"версия 3 не принята (bad-txns-version) — повтор версией 2"}}},
      {"version 2 refused as well, never a third attempt",
       3,
       {Refused{"version"}, Refused{"version"}},
       {"raw-v3", "raw-v2"},
       base::fail(AsyncSendError(async_send_error::Refused{"version"}))},
      {"a version-2 refusal stands",
       2,
       {Refused{"bad-txns-version"}},
       {"raw-v2"},
       base::fail(AsyncSendError(async_send_error::Refused{"bad-txns-version"}))},
      {"a refusal about the fee stands",
       3,
       {Refused{"min relay fee not met"}},
       {"raw-v3"},
       base::fail(AsyncSendError(async_send_error::Refused{"min relay fee not met"}))},
      {"no node reached", 3, {Unsent{"gateway unavailable"}}, {"raw-v3"},
       base::fail(AsyncSendError(async_send_error::Unsent{"gateway unavailable"}))},
  };
  for (const auto& c : cases) {
    ScriptedNode node{c.answers, {}};
    auto result = send_record_with_fallback_async(c.first, raw_at, node);
    EXPECT_EQ(node.sent, c.sent) << c.name;
    ASSERT_EQ(result.has_value(), c.result.has_value()) << c.name;
    if (result) {
      EXPECT_EQ(*result, *c.result) << c.name;
    } else {
      EXPECT_EQ(result.error(), c.result.error()) << c.name;
    }
  }
}

TEST(TrucVersionPolicy, BuildFailuresAndTexts) {
  int builds = 0;
  auto fails_at_two = [&](uint32_t version) -> base::Result<std::string, std::string> {
    ++builds;
    if (version == 2) return base::fail(std::string("insufficient funds for the registration fee"));
    return std::string("raw");
  };
  auto refuse = [](const std::string&) -> SendAttempt {
    return send_attempt::Refused{"tx-version"};
  };
  auto result = send_record_with_fallback_async(3, fails_at_two, refuse);
  EXPECT_EQ(builds, 2);
  EXPECT_EQ(result.error(),
            AsyncSendError(async_send_error::Build{"insufficient funds for the registration fee"}));
  EXPECT_EQ(display(result.error()), "insufficient funds for the registration fee");
  EXPECT_EQ(display(AsyncSendError(async_send_error::Refused{"bad-txns-version"})),
            "отправка отвергнута: bad-txns-version");
}

}  // namespace
}  // namespace messenger_onchain_pay::truc
