#include "messenger_store/chat_ids.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using messenger_store::chat_id_of;
using messenger_store::chat_kind;
using messenger_store::chat_subject;
using messenger_store::ChatKind;

// Ids as profiles already hold them: each is recognised as the kind it was written as, and
// written again the same way from its kind and subject.
TEST(ChatIds, StoredIdsKeepTheirKindAndSubject) {
  const struct {
    std::string_view id;
    ChatKind kind;
    std::string_view subject;
  } cases[] = {
      {"group:g1", ChatKind::Group, "g1"},
      {"mls:ab01", ChatKind::MlsGroup, "ab01"},
      {"channel:c7", ChatKind::Channel, "c7"},
      {"group-keys:g1", ChatKind::GroupKeys, "g1"},
      {"group-keys:v2", ChatKind::GroupKeys, "v2"},
      {"a1b2c3", ChatKind::Contact, "a1b2c3"},
      // The prefix is matched as a whole and at the start only.
      {"group:group:g1", ChatKind::Group, "group:g1"},
      {"xgroup:g1", ChatKind::Contact, "xgroup:g1"},
      {"groupg1", ChatKind::Contact, "groupg1"},
      {"Group:g1", ChatKind::Contact, "Group:g1"},
      {"group-keysg1", ChatKind::Contact, "group-keysg1"},
      {"", ChatKind::Contact, ""},
      // A bare prefix is its kind's, naming nothing; callers that need a subject check for one.
      {"group:", ChatKind::Group, ""},
      {"group-keys:", ChatKind::GroupKeys, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chat_kind(c.id), c.kind) << c.id;
    EXPECT_EQ(chat_subject(c.id), c.subject) << c.id;
    EXPECT_EQ(chat_id_of(c.kind, c.subject), c.id) << c.id;
  }
}

}  // namespace
