/*
 * Checks the call signal format in both directions: exact bytes out, the text back again, and a
 * table of plaintexts that must parse or be refused.
 */
#include "messenger_app/calls/call_signal.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace messenger_app::calls {
namespace {

base::Bytes bytes_of(std::string_view text) { return base::to_bytes(text); }

TEST(CallSignal, PlaintextIsTheMagicFollowedByTheText) {
  // The explicit length 9 matters: the magic begins with a zero byte, so a view made from the bare
  // literal would be empty.
  EXPECT_EQ(call_signal_plaintext(base::as_bytes(std::string_view("a"))),
            bytes_of(std::string_view("\0TCALL1\0a", 9)));
  EXPECT_EQ(call_signal_plaintext({}), bytes_of(kCallSignalMagic));
  const std::string sdp = "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\n";
  EXPECT_EQ(parse_call_signal(call_signal_plaintext(base::as_bytes(sdp))), sdp);
}

TEST(CallSignal, ParsingTable) {
  struct Case {
    std::string name;
    base::Bytes plaintext;
    std::optional<std::string> text;
  };
  const std::string magic(kCallSignalMagic);
  // The two stray bytes 0xFF and 0xFE each become their own U+FFFD, written EF BF BD in UTF-8.
  std::vector<Case> cases = {
      {"magic alone gives an empty text", bytes_of(magic), ""},
      {"seven bytes of the magic", bytes_of(magic.substr(0, 7)), std::nullopt},
      {"empty plaintext", {}, std::nullopt},
      {"invalid UTF-8 is replaced", bytes_of(magic + "ok\xff\xfe!"), "ok\xEF\xBF\xBD\xEF\xBF\xBD!"},
      {"a text message frame", bytes_of(std::string_view("\0TOLM02\0hello", 13)), std::nullopt},
  };
  // Every single byte of the magic changed.
  for (size_t i = 0; i < magic.size(); ++i) {
    std::string off = magic + "text";
    // Flipping the lowest bit is sure to change the byte, zero bytes included: 0x00 becomes 0x01,
    // 'T' becomes 'U'.
    off[i] = char(off[i] ^ 0x01);
    cases.push_back({"byte " + std::to_string(i) + " off", bytes_of(off), std::nullopt});
  }
  for (const Case& c : cases) EXPECT_EQ(parse_call_signal(c.plaintext), c.text) << c.name;
}

}  // namespace
}  // namespace messenger_app::calls
