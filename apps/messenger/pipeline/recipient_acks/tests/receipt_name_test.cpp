// The receipt envelope's name key and name against frozen vectors: the key from Python's
// cryptography (HKDF-SHA256, no salt, info "tavrin-msg:v1:ack-envelope-name"), the names from
// `b3sum --keyed -l 16` under that key over "ack:" and the message id.
#include "messenger_app/recipient_acks/receipt_name.h"

#include <gtest/gtest.h>

#include "base/encoding.h"

namespace messenger_app::messaging {
namespace {

struct Vector {
  uint8_t history_fill;  // 0: the bytes 00 … 1f
  std::string_view key;
  std::string_view message_id;
  std::string_view name;
};

HistoryKey history_key(uint8_t fill) {
  std::array<uint8_t, 32> bytes{};
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = fill == 0 ? uint8_t(i) : fill;
  return HistoryKey(bytes);
}

constexpr std::string_view kKeyOfRange =
    "445f185b2798ee6b9c3295fd3fc041f19f1b02ac525e4c4efe6b9bcdc74b1e06";
constexpr std::string_view kKeyOfA5 =
    "a73cc70d8376a7b95039f89d69a36673ee62d4fa3ba241cefc70e7f2ac1ca39b";

TEST(ReceiptName, KeyAndNamesMatchTheOracles) {
  const Vector vectors[] = {
      {0, kKeyOfRange, "m-1", "2a7cb7d5bfc45caf48d13835a0ae9e0f"},
      {0, kKeyOfRange, "0123456789abcdef0123456789abcdef", "6d5c5ea9d52c37a73767b515a0afa775"},
      {0, kKeyOfRange, "сообщение-7", "0c0d57b2d8c0ab1abaeea26b86bc98e0"},
      {0xa5, kKeyOfA5, "m-1", "4d5cafb6651f1cc6ccbf0f64c422431e"},
      {0xa5, kKeyOfA5, "0123456789abcdef0123456789abcdef", "6c6bd58a9a031feeeda026508f42b8af"},
      {0xa5, kKeyOfA5, "сообщение-7", "a8aeba7d3f7d5315bcefbcfe35b22fc4"},
  };
  for (const Vector& v : vectors) {
    SCOPED_TRACE(v.message_id);
    const auto key = ack_envelope_name_key(history_key(v.history_fill));
    EXPECT_EQ(base::to_hex(key.view()), v.key);
    EXPECT_EQ(receipt_envelope_name(key, v.message_id), v.name);
  }
}

}  // namespace
}  // namespace messenger_app::messaging
