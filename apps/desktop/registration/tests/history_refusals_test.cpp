// The summary of refused payment-history rows: kinds counted, in byte order, "×" and no blank.
#include "app_lib/registration/history_refusals.h"

#include <gtest/gtest.h>

namespace app_lib {
namespace {

using messenger_onchain_pay::client::HistoryRefusal;
using Rows = std::vector<std::pair<std::string, HistoryRefusal>>;

// The order follows the kind's name, not the rows: the first case begins with Malformed yet lists
// ChainDisagrees first, and its two Malformed rows merge into one count of 2. The ids play no part
// in the summary, and no rows give an empty text.
TEST(HistoryRefusalSummary, KindsCountedInNameOrder) {
  struct Case {
    Rows rows;
    std::string summary;
  } cases[] = {
      {{{"t1", HistoryRefusal::Malformed},
        {"t2", HistoryRefusal::ChainDisagrees},
        {"t3", HistoryRefusal::Malformed}},
       "ChainDisagrees×1, Malformed×2"},
      {{{"t1", HistoryRefusal::NotOurScript}}, "NotOurScript×1"},
      {{}, ""},
      {{{"a", HistoryRefusal::NotOurScript},
        {"b", HistoryRefusal::NoScriptsNamed},
        {"c", HistoryRefusal::ChainDisagrees},
        {"d", HistoryRefusal::Malformed}},
       "ChainDisagrees×1, Malformed×1, NoScriptsNamed×1, NotOurScript×1"},
  };
  // The expected summary also labels a failing case.
  for (const auto& c : cases) EXPECT_EQ(history_refusal_summary(c.rows), c.summary) << c.summary;
}

}  // namespace
}  // namespace app_lib
