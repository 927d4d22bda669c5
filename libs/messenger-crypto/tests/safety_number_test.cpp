// Safety numbers against an independent SHA-256 computation (Python's hashlib).
#include "messenger_crypto/safety_number.h"

#include <gtest/gtest.h>

namespace {

using messenger_crypto::compute_safety_number;

TEST(SafetyNumber, KnownAnswersInEitherOrder) {
  struct Case {
    std::string a;
    std::string b;
    std::string number;
  };
  const Case kCases[] = {
      // "abc" is a prefix of "abcd", so it is the lower string; one group keeps its zero.
      {"abc", "abcd", "79673 13679 53938 88138 08084 15588"},
      {"", "", "46454 05885 80973 92240 01162 07042"},
      {"ZLEBsdC+WocEvQePmJUAH8A+jp+VIvGI3RKNmEbUhGY", "3p7bfXt9wbTTW2HC7OQ1Nz+DQ8hbeGdNrfx+FG+IK08",
       "37134 43995 15841 41825 39732 71222"},
      {"device-0", "peer", "92354 65705 59582 41252 17125 00438"},
  };
  for (const Case& c : kCases) {
    const std::string forward = compute_safety_number(base::as_bytes(c.a), base::as_bytes(c.b));
    EXPECT_EQ(forward, c.number) << c.a << " / " << c.b;
    EXPECT_EQ(compute_safety_number(base::as_bytes(c.b), base::as_bytes(c.a)), forward);
    EXPECT_EQ(forward.size(), 35u);
  }
}

}  // namespace
