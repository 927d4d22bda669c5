#include "core_policy/attachment.h"

#include <gtest/gtest.h>

#include <limits>

namespace core_policy::attachment {
namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

TEST(OutboundSize, Table) {
  const std::string relay_text = "This relay does not accept an attachment this large.";
  const std::string default_text = "Attachment size exceeds the maximum allowed limit.";
  struct Case {
    std::optional<uint64_t> relay_limit;
    uint64_t size;
    std::optional<PolicyRefusal> refusal;
  } cases[] = {
      {std::nullopt, 0, std::nullopt},
      {std::nullopt, 104857600, std::nullopt},
      {std::nullopt, 104857601, PolicyRefusal{default_text, RefusalKind::Size, 104857600, true}},
      {std::nullopt, kMax, PolicyRefusal{default_text, RefusalKind::Size, 104857600, true}},
      {209715200, 150u << 20, std::nullopt},
      {209715200, 209715200, std::nullopt},
      {209715200, kMax, PolicyRefusal{relay_text, RefusalKind::Size, 209715200, false}},
      {1000, 1000, std::nullopt},
      {1000, 1001, PolicyRefusal{relay_text, RefusalKind::Size, 1000, false}},
      {0, 1, PolicyRefusal{relay_text, RefusalKind::Size, 0, false}},
  };
  for (const auto& c : cases) {
    auto result = refuse_oversize_outbound(c.relay_limit, c.size);
    SCOPED_TRACE(::testing::Message()
                 << "limit " << c.relay_limit.value_or(0) << " size " << c.size);
    if (c.refusal) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), *c.refusal);
    } else {
      EXPECT_TRUE(result.has_value());
    }
  }
}

TEST(TamperedChunk, OnlyIdenticalValuesPass) {
  const PolicyRefusal tampered{"Attachment chunk integrity verification failed.",
                               RefusalKind::Integrity, std::nullopt, std::nullopt};
  const std::string hash(64, 'a');
  EXPECT_TRUE(reject_tampered_chunk(hash, hash).has_value());
  EXPECT_TRUE(reject_tampered_chunk("", "").has_value());
  const std::string others[] = {std::string(64, 'b'), std::string(64, 'A'), hash.substr(0, 63),
                                hash + "a", ""};
  for (const std::string& other : others) {
    auto result = reject_tampered_chunk(hash, other);
    ASSERT_FALSE(result.has_value()) << other;
    EXPECT_EQ(result.error(), tampered);
  }
  // Hex digits in another letter case are other bytes.
  EXPECT_FALSE(reject_tampered_chunk("abcdef", "ABCDEF").has_value());
}

TEST(AttachmentUi, DisplayTable) {
  using State = AttachmentUiState;
  const PolicyRefusal too_large{"Attachment is too large to open inside the conversation.",
                                RefusalKind::Size, std::nullopt, std::nullopt};
  const PolicyRefusal wrong_type{"This kind of file is not shown inside the conversation.",
                                 RefusalKind::Type, std::nullopt, std::nullopt};
  struct Case {
    AttachmentFacts facts;
    AttachmentUiVerdict verdict;
  } cases[] = {
      {{kMax, "image/png", true}, {State::Unavailable, std::nullopt}},
      {{10, std::nullopt, true}, {State::Unavailable, std::nullopt}},
      {{27262977, "image/png", false}, {State::Refused, too_large}},
      {{27262977, std::nullopt, false}, {State::Refused, too_large}},
      {{27262976, "image/png", false}, {State::Inline, std::nullopt}},
      {{1, "video/mp4", false}, {State::Inline, std::nullopt}},
      {{1, "audio/ogg", false}, {State::Inline, std::nullopt}},
      {{1, "image/", false}, {State::Inline, std::nullopt}},
      {{1, "application/pdf", false}, {State::Refused, wrong_type}},
      {{1, "Image/png", false}, {State::Refused, wrong_type}},
      {{1, "image", false}, {State::Refused, wrong_type}},
      {{1, "", false}, {State::Refused, wrong_type}},
      {{1, "text/image/png", false}, {State::Refused, wrong_type}},
      {{1, std::nullopt, false}, {State::Unchecked, std::nullopt}},
      {{0, std::nullopt, false}, {State::Unchecked, std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "size " << c.facts.size << " mime " << c.facts.mime.value_or("(none)")
                 << " unavailable " << c.facts.unavailable);
    EXPECT_EQ(evaluate_attachment_ui_state(c.facts), c.verdict);
  }
  EXPECT_EQ(static_cast<int>(State::Unavailable), 0);
  EXPECT_EQ(static_cast<int>(State::Inline), 3);
}

}  // namespace
}  // namespace core_policy::attachment
