/*
 * Checks the result type that carries either a value or an error, together with the TRY and MUST
 * macros. Small functions chain through TRY to show that an error leaves the caller at once and a
 * value is unwrapped in place. A type that counts its live objects then checks copies, moves and
 * assignments between the two sides, and compile-time checks cover which special members exist.
 * The death tests come last in the text.
 */
#include "base/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace {

enum class Error { Odd, Negative };

base::Result<int, Error> half(int n) {
  if (n < 0) return base::fail(Error::Negative);
  if (n % 2 != 0) return base::fail(Error::Odd);
  return n / 2;
}

// The error may come from either step: -4 fails in the first half, while 6 gives 3 and fails in
// the second.
base::Result<int, Error> quarter(int n) {
  int h = TRY(half(n));
  return TRY(half(h));
}

// TRY stands as a statement here: the halved number is dropped and only the error matters.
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
    // A unique_ptr cannot be copied, so this compiles only if TRY moves the value out of the
    // result.
    auto p = TRY(make());
    return *p;
  };
  EXPECT_EQ(unwrap().value(), "kept");
}

// Counts the objects alive, so that a side built twice or destroyed twice shows.
struct Counted {
  // Shared by all instances, so a test must bring it back to zero before another can rely on it.
  static inline int alive = 0;
  std::string text;
  explicit Counted(std::string t) : text(std::move(t)) { ++alive; }
  Counted(const Counted& other) : text(other.text) { ++alive; }
  Counted(Counted&& other) noexcept : text(std::move(other.text)) { ++alive; }
  // Assignment creates and destroys no Counted, so the defaulted operators rightly leave the count
  // alone.
  Counted& operator=(const Counted&) = default;
  Counted& operator=(Counted&&) = default;
  ~Counted() { --alive; }
};

TEST(Result, CopiesAndAssignmentsAcrossSidesKeepEachObjectOnce) {
  using R = base::Result<Counted, Counted>;
  {
    R value = Counted("value");
    R error = base::fail(Counted("error"));
    R copy = value;
    R moved = std::move(error);
    EXPECT_EQ(copy.value().text, "value");
    EXPECT_EQ(moved.error().text, "error");

    copy = moved;  // value side replaced by an error
    EXPECT_FALSE(copy.has_value());
    EXPECT_EQ(copy.error().text, "error");
    moved = std::move(value);  // error side replaced by a value
    EXPECT_EQ(moved.value().text, "value");
    copy = R(Counted("again"));  // error replaced by a value, moved in
    EXPECT_EQ(copy.value().text, "again");
    copy = copy;  // a self-assignment keeps the value
    EXPECT_EQ(copy.value().text, "again");

    // No space is reserved, so growth relocates results of both kinds and destroys the old ones,
    // which would upset the count if a side were missed.
    std::vector<R> grown;
    for (int i = 0; i < 20; ++i)
      grown.push_back(i % 2 ? R(Counted("v")) : R(base::fail(Counted("e"))));
    EXPECT_EQ(grown[19].value().text, "v");
    EXPECT_EQ(grown[18].error().text, "e");
    // The four named results each still hold one object, since a moved-from Counted stays alive
    // until its destructor runs; the vector holds the other 20.
    EXPECT_EQ(Counted::alive, 4 + 20);
  }
  EXPECT_EQ(Counted::alive, 0);
}

TEST(Result, SpecialMembersFollowTheHeldTypes) {
  using Plain = base::Result<int, Error>;
  using MoveOnly = base::Result<std::unique_ptr<int>, Error>;
  // A result of two trivial types must stay trivial itself, while a held string or unique_ptr
  // takes that property away.
  static_assert(std::is_trivially_copyable_v<Plain>);
  static_assert(std::is_trivially_destructible_v<Plain>);
  static_assert(!std::is_copy_constructible_v<MoveOnly>);
  static_assert(!std::is_copy_assignable_v<MoveOnly>);
  static_assert(std::is_nothrow_move_constructible_v<MoveOnly>);
  static_assert(!std::is_trivially_destructible_v<base::Result<std::string, Error>>);

  MoveOnly a = std::make_unique<int>(7);
  MoveOnly b = base::fail(Error::Odd);
  b = std::move(a);
  EXPECT_EQ(*b.value(), 7);
}

// GoogleTest runs suites whose names end in DeathTest before the others.
TEST(ResultDeathTest, ValueOfAnErrorStops) {
  auto r = half(3);
  // The pattern is a regular expression, so the parentheses of value() are escaped.
  EXPECT_DEATH((void)r.value(), "value\\(\\) on an error");
  EXPECT_DEATH((void)MUST(half(3)), "MUST failed");
}

}  // namespace
