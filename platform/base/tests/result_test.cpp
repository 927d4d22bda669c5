#include "base/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

enum class Error { Odd, Negative };

base::Result<int, Error> half(int n) {
  if (n < 0) return base::fail(Error::Negative);
  if (n % 2 != 0) return base::fail(Error::Odd);
  return n / 2;
}

base::Result<int, Error> quarter(int n) {
  int h = TRY(half(n));
  return TRY(half(h));
}

base::Result<void, Error> check_even(int n) {
  TRY(half(n));
  return base::ok();
}

TEST(Result, TryPropagatesTheFirstError) {
  EXPECT_EQ(quarter(8).value(), 2);
  EXPECT_EQ(quarter(6).error(), Error::Odd);
  EXPECT_EQ(quarter(-4).error(), Error::Negative);
}

TEST(Result, VoidResultCarriesOnlyTheError) {
  EXPECT_TRUE(check_even(4).has_value());
  EXPECT_EQ(check_even(3).error(), Error::Odd);
}

TEST(Result, HoldsMoveOnlyValues) {
  auto make = []() -> base::Result<std::unique_ptr<std::string>, Error> {
    return std::make_unique<std::string>("kept");
  };
  auto unwrap = [&]() -> base::Result<std::string, Error> {
    auto p = TRY(make());
    return *p;
  };
  EXPECT_EQ(unwrap().value(), "kept");
}

TEST(ResultDeathTest, ValueOfAnErrorStops) {
  auto r = half(3);
  EXPECT_DEATH((void)r.value(), "value\\(\\) on an error");
  EXPECT_DEATH((void)MUST(half(3)), "MUST failed");
}

}  // namespace
