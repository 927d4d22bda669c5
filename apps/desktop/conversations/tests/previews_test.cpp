// Preview kinds, bodies and texts of stored message bodies: the structured forms, attachments
// in both forms, voice names, and texts that only look like attachments.
#include "app_lib/conversations/previews.h"

#include <gtest/gtest.h>

#include "conversation_profile.h"

namespace app_lib {
namespace {

using testing::attachment_body;

// One stored body with what both functions must make of it: kind and preview_body are the pair
// from preview_parts, text is the answer of preview_text.
struct PreviewCase {
  std::string body;
  std::string kind;
  // For an attachment this is the bare file name, without the icon that text puts before it:
  // "report.pdf" here, "📎 report.pdf" there. It is empty when the body gives no name.
  std::string preview_body;
  std::string text;
};

TEST(Previews, KindsBodiesAndTexts) {
  // Named because each string stands three times in its row: as the input, as the preview body and
  // as the text. A body taken for plain text comes back whole, braces included.
  const std::string mark_float = R"({"_m":1.0,"t":"text","text":"hi"})";
  const std::string mark_string = R"({"_m":"1","t":"text","text":"hi"})";
  const PreviewCase cases[] = {
      {R"({"_m":1,"t":"text","text":"привет"})", "text", "привет", "привет"},
      {R"({"_m":1,"t":"edit","text":"исправлено"})", "text", "исправлено", "исправлено"},
      {R"({"_m":1,"t":"text","text":5})", "text", "", ""},
      {R"({"_m":1,"t":"del"})", "del", "", "🗑 удалено"},
      {R"({"_m":1,"t":"react","e":"👍"})", "react", "", "👍 реакция"},
      {R"({"_m":1,"t":"profile"})", "profile", "", "👤 профиль"},
      {R"({"_m":1,"t":"poll"})", "", "", ""},
      {R"({"_m":1,"t":7})", "", "", ""},
      {R"({"_m":1})", "", "", ""},
      // "_m" must be the integer 1: these are plain texts.
      {mark_float, "text", mark_float, mark_float},
      {mark_string, "text", mark_string, mark_string},
      {R"({"t":"del"})", "text", R"({"t":"del"})", R"({"t":"del"})"},
      {attachment_body(R"({"blob_id":"b","filename":"VOICE.OPUS"})"), "voice", "VOICE.OPUS",
       "🎤 Голосовое"},
      // A recording made in the program; any other audio file is a file under its name.
      {attachment_body(R"({"filename":"voice-2e84c0ffee.m4a"})"), "voice", "voice-2e84c0ffee.m4a",
       "🎤 Голосовое"},
      {attachment_body(R"({"filename":"note.m4a"})"), "file", "note.m4a", "📎 note.m4a"},
      {attachment_body(R"({"filename":"voice-memo.m4a"})"), "file", "voice-memo.m4a",
       "📎 voice-memo.m4a"},
      {attachment_body(R"({"filename":"voice-.ogg"})"), "file", "voice-.ogg", "📎 voice-.ogg"},
      {attachment_body(R"({"filename":"my voice-2e84.ogg"})"), "file", "my voice-2e84.ogg",
       "📎 my voice-2e84.ogg"},
      {attachment_body(R"({"filename":"clip.opus.txt"})"), "file", "clip.opus.txt",
       "📎 clip.opus.txt"},
      {attachment_body(R"({"blob_id":"b","size":3})"), "file", "", "📎 файл"},
      {attachment_body("not json"), "file", "", "📎 файл"},
      {"[attachment: report.pdf]", "file", "report.pdf", "📎 report.pdf"},
      {"[attachment: call.wav → /tmp/call.wav]", "file", "call.wav", "📎 call.wav"},
      {"[attachment: voice-ab12.wav → /tmp/v.wav]", "voice", "voice-ab12.wav", "🎤 Голосовое"},
      {"see TATT01 inside", "file", "", "📎 файл"},
      {"просто текст", "text", "просто текст", "просто текст"},
      {"", "text", "", ""},
  };
  for (const auto& c : cases) {
    auto [kind, body] = preview_parts(c.body);
    EXPECT_EQ(kind, c.kind) << c.body;
    EXPECT_EQ(body, c.preview_body) << c.body;
    // preview_text is given the stored body, not the parts taken above, so the two functions are
    // checked separately and must agree on each row.
    EXPECT_EQ(preview_text(c.body), c.text) << c.body;
  }
}

// The limit counts code points, not bytes: "привет" is 12 bytes in UTF-8, and a limit of 3 keeps
// the first 6 of them.
TEST(Previews, FirstCharsCountsScalarValues) {
  EXPECT_EQ(first_chars("привет", 3), "при");
  // The emoji is four bytes in UTF-8 and two units in UTF-16 but counts once, so it is kept whole
  // and only "b" is cut.
  EXPECT_EQ(first_chars("a👍b", 2), "a👍");
  // A limit beyond the end returns the text unchanged, without padding.
  EXPECT_EQ(first_chars("ab", 5), "ab");
  EXPECT_EQ(first_chars("ab", 0), "");
}

}  // namespace
}  // namespace app_lib
