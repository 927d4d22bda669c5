/*
 * Stages copies of picked files and recorded voice notes in a private directory, then checks their
 * names and modes, what is refused and what the wipes may touch. The code under test remembers its
 * staging directory between calls, and that memory belongs to the process, not to a fixture. The
 * fixture points TMPDIR at a directory of its own and keeps the picked originals in a separate
 * one, so a wipe that reached beyond the staging directory would show as a changed original.
 */
#include "messenger_app/media/outgoing_staging.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/testing/text_patterns.h"
#include "file_test_support.h"
#include "messenger_app/testing/profile_test_support.h"

namespace {

using namespace messenger_app::media;
using messenger_app::testing::EnvGuard;
using messenger_app::testing::mode_of;
using messenger_app::testing::read_text;
using messenger_app::testing::TempDir;
using messenger_app::testing::write_text;
namespace fs = std::filesystem;

// Staging inside a temporary TMPDIR, with picked files in a directory of their own.
class OutgoingStaging : public ::testing::Test {
 protected:
  // A repeated name overwrites the earlier picked file.
  fs::path picked(std::string_view name, std::string_view content) {
    fs::path path = picked_dir_ / name;
    write_text(path, content);
    return path;
  }
  // An unexpected success is reported here and gives empty text, so the caller's comparison fails
  // as well instead of reading an error that is not there.
  std::string error_text(const base::IoResult<fs::path>& result) {
    EXPECT_FALSE(result.has_value());
    return result.has_value() ? std::string() : display(result.error());
  }

  TempDir temp_;
  // Declared after temp_, whose path it needs, and so destroyed before it.
  EnvGuard tmpdir_{"TMPDIR", temp_.path().c_str()};
  fs::path picked_dir_ = [this] {
    fs::create_directories(temp_.path() / "picked");
    return temp_.path() / "picked";
  }();
};

TEST_F(OutgoingStaging, StagesCopiesUnderFreeNamesInAPrivateDirectory) {
  // The number goes before the last extension, hence "a.tar (2).gz". The dot of ".bashrc" begins
  // the name, so there the number goes at the end.
  const struct {
    std::string name;
    std::vector<std::string> staged;
  } cases[] = {
      {"report.pdf", {"report.pdf", "report (2).pdf", "report (3).pdf"}},
      {".bashrc", {".bashrc", ".bashrc (2)"}},
      {"notes", {"notes", "notes (2)"}},
      {"a.tar.gz", {"a.tar.gz", "a.tar (2).gz"}},
  };
  const fs::path dir = MUST(outgoing_voice_dir());
  // The staging path has its links resolved, so the temporary directory must be resolved too
  // before the two can be compared.
  EXPECT_EQ(dir.parent_path(), fs::canonical(temp_.path()));
  EXPECT_TRUE(base::testing::matches(dir.filename().string(), "tavrin-voice-staging-[0-9a-f]{32}"));
  EXPECT_EQ(mode_of(dir), 0700u);
  for (const auto& c : cases) {
    fs::path source = picked(c.name, "content of " + c.name);
    for (const std::string& expected : c.staged) {
      // The same source is staged again in each round, and each copy must take the next free name
      // without disturbing the earlier ones.
      fs::path staged = MUST(stage_outgoing_copy(source));
      EXPECT_EQ(staged, dir / expected);
      EXPECT_EQ(mode_of(staged), 0600u);
      EXPECT_EQ(read_text(staged), "content of " + c.name);
    }
  }
  EXPECT_EQ(error_text(stage_outgoing_copy(picked_dir_)),
            "picked attachment is not a regular file");
  EXPECT_FALSE(stage_outgoing_copy(picked_dir_ / "missing").has_value());
  // The explicit length 3 keeps the zero byte inside the path. Read as a C string the path would
  // end at report.pdf, which exists, so it has to be refused rather than staged as that file.
  fs::path nul = (picked_dir_ / "report.pdf").native() + std::string("\0.x", 3);
  EXPECT_FALSE(stage_outgoing_copy(nul).has_value());
}

TEST_F(OutgoingStaging, GivesUpAfterAThousandCopiesOfOneName) {
  fs::path source = picked("x.bin", "x");
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(stage_outgoing_copy(source).has_value()) << i;
  // The plain name and its numbered variants give 1000 copies; the next one is refused instead of
  // searching on.
  EXPECT_EQ(error_text(stage_outgoing_copy(source)), "too many staged copies with this name");
}

TEST_F(OutgoingStaging, WritesVoiceNotesWithShortPlainExtensions) {
  // One to five ASCII letters or digits pass, in either case: "opus5" is just short enough and
  // "abcdef" is one too long. Among the refused, "og/" would put a separator into the file name.
  for (std::string_view extension : {"ogg", "webm", "M4A", "opus5"}) {
    fs::path voice = MUST(write_outgoing_voice(base::as_bytes("voice bytes"), extension));
    EXPECT_TRUE(base::testing::matches(voice.filename().string(),
                                       "voice-[0-9a-f]{32}\\." + std::string(extension)));
    EXPECT_EQ(voice.parent_path(), MUST(outgoing_voice_dir()));
    EXPECT_EQ(read_text(voice), "voice bytes");
    EXPECT_EQ(mode_of(voice), 0600u);
  }
  for (std::string_view extension : {"abcdef", "", "o.g", "og/", "\xc3\xb3g"}) {
    EXPECT_EQ(error_text(write_outgoing_voice(base::as_bytes("v"), extension)),
              "invalid voice extension")
        << extension;
  }
}

TEST_F(OutgoingStaging, ReplacesADirectoryThatIsNoLongerPrivateAndRefusesALink) {
  const fs::path first = MUST(outgoing_voice_dir());
  EXPECT_EQ(MUST(outgoing_voice_dir()), first);
  // Others can now read the directory, so the next call leaves it and makes a new one under
  // another name.
  fs::permissions(first, fs::perms(0755));
  const fs::path second = MUST(outgoing_voice_dir());
  EXPECT_NE(second, first);
  EXPECT_EQ(mode_of(second), 0700u);

  fs::remove(second);
  // The remembered path now leads to a real directory, but through a link. Both rounds must fail
  // alike: a refusal may not make the code forget the path and quietly start afresh.
  fs::create_directory_symlink(first, second);
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(error_text(outgoing_voice_dir()), "voice directory replaced by a non-directory");
    EXPECT_EQ(error_text(stage_outgoing_copy(picked("a.txt", "a"))),
              "voice directory replaced by a non-directory");
  }
  fs::remove(second);  // gone: a fresh one is made
  const fs::path third = MUST(outgoing_voice_dir());
  EXPECT_NE(third, second);
}

TEST_F(OutgoingStaging, WipesOnlyItsOwnFilesAndNeverThroughALink) {
  fs::path source = picked("secret.txt", "plaintext");
  fs::path staged = MUST(stage_outgoing_copy(source));
  wipe_outgoing_temp_if_ours(source);  // outside: left alone
  EXPECT_EQ(read_text(source), "plaintext");
  wipe_outgoing_temp_if_ours(staged);
  EXPECT_FALSE(fs::exists(staged));

  fs::path linked = MUST(stage_outgoing_copy(source));
  // With a second name the staged file only loses its own, and the data stays readable through the
  // other.
  fs::create_hard_link(linked, temp_.path() / "other-name");
  wipe_outgoing_temp_if_ours(linked);
  EXPECT_FALSE(fs::exists(linked));
  EXPECT_EQ(read_text(temp_.path() / "other-name"), "plaintext");

  // The link lies inside the staging directory but its target does not, so the link is removed and
  // the picked file keeps its content.
  fs::path symlink = staged.parent_path() / "to-source";
  fs::create_symlink(source, symlink);
  wipe_outgoing_temp_if_ours(symlink);
  EXPECT_FALSE(fs::is_symlink(symlink));
  EXPECT_EQ(read_text(source), "plaintext");

  fs::path voice = MUST(write_outgoing_voice(base::as_bytes("v"), "ogg"));
  wipe_outgoing_temp_if_ours(voice);
  EXPECT_FALSE(fs::exists(voice));
}

// Given a private directory (the desktop's profile), staging moves inside it; a recording is
// found again by its file name alone, and the sweeps of the start and of the end wipe what was
// never sent, in the directories of this run and of earlier ones. (It runs last: the staging
// directory stays moved for the rest of the process.)
TEST_F(OutgoingStaging, StagesInsideAGivenPrivateDirectoryAndSweepsIt) {
  // Written before the move, into the directory under TMPDIR; it must still count as staged
  // afterwards.
  const fs::path before = MUST(write_outgoing_voice(base::as_bytes("v"), "ogg"));
  const fs::path profile = temp_.path() / "profile", other = temp_.path() / "other";
  fs::create_directories(profile);
  // Stands for what an earlier run left in a profile that this process never stages under.
  fs::create_directories(other / std::string(kStagingDirName));
  write_text(other / std::string(kStagingDirName) / "voice-left.webm", "earlier run");

  stage_under(profile);
  const fs::path voice = MUST(write_outgoing_voice(base::as_bytes("note"), "m4a"));
  EXPECT_EQ(voice.parent_path(), fs::canonical(profile / std::string(kStagingDirName)));
  EXPECT_EQ(mode_of(voice.parent_path()), 0700u);
  EXPECT_EQ(staged_voice(voice.filename().string()), voice);
  const fs::path copy = MUST(stage_outgoing_copy(picked("a.txt", "a")));
  // "a.txt" does exist in the staging directory, as the copy just made, but lacks the form of a
  // voice name. The others climb out, have no hex digits, have no extension or add a further
  // component.
  for (const char* name : {"../a.txt", "a.txt", "voice-.m4a", "voice-0123456789abcdef0123456789abcdef",
                           "voice-0123456789abcdef0123456789abcdef.m4a/x"})
    EXPECT_EQ(staged_voice(name), std::nullopt) << name;
  EXPECT_EQ(staged_voice("voice-" + std::string(32, '0') + ".m4a"), std::nullopt);  // not there

  // A directory opened wider is narrowed again; the file staged before the move is still ours.
  fs::permissions(voice.parent_path(), fs::perms(0755));
  EXPECT_EQ(mode_of(MUST(outgoing_voice_dir())), 0700u);
  wipe_outgoing_temp_if_ours(before);
  EXPECT_FALSE(fs::exists(before));

  // Sweeps by the given parent directory alone, without a stage_under for it.
  wipe_staging_under(other);
  EXPECT_FALSE(fs::exists(other / std::string(kStagingDirName) / "voice-left.webm"));
  // Takes the voice note and the copy alike, while the picked original stays.
  wipe_every_staging_dir();
  EXPECT_FALSE(fs::exists(voice));
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_EQ(read_text(picked_dir_ / "a.txt"), "a");
}

}  // namespace
