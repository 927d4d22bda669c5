// One-request helpers run for real: small /bin/sh scripts written to a temporary directory,
// fed a request on standard input, answering on standard output and error, ending with a
// status; and the failures of starting one and of feeding one that stops reading.
#include "process/piped_run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "base/testing/temp_dir.h"

namespace process {
namespace {

constexpr std::chrono::milliseconds kLimit{20'000};

class PipedHelper : public ::testing::Test {
 protected:
  std::string script(const std::string& body) {
    const std::string path = dir_.file("helper-" + std::to_string(count_++));
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
    return path;
  }

 protected:
  std::string dir_path() const { return dir_.path(); }

 private:
  base::testing::TempDir dir_;
  int count_ = 0;
};

TEST_F(PipedHelper, RequestInReplyAndStatusOut) {
  auto run = run_piped(script("cat; echo done >&2; exit 0"), R"({"a":1})", kLimit);
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->out, R"({"a":1})");
  EXPECT_EQ(run->err, "done\n");
  EXPECT_EQ(run->status, (ExitStatus{.code = 0, .signal = 0}));

  // A large request and a large reply cross without either side waiting for the other.
  const std::string big(1 << 20, 'x');
  auto echoed = run_piped(script("cat"), big, kLimit);
  ASSERT_TRUE(echoed.has_value());
  EXPECT_EQ(echoed->out.size(), big.size());

  auto failed = run_piped(script("cat >/dev/null; echo '{}'; exit 3"), "{}", kLimit);
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->status.code, 3);
  EXPECT_EQ(failed->out, "{}\n");
}

TEST_F(PipedHelper, StartAndWriteFailures) {
  auto missing = run_piped(dir_path() + "/absent", "{}", kLimit);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().stage, PipedRunError::Stage::Spawn);
  EXPECT_EQ(missing.error().text, "No such file or directory");

  // A helper that never reads a request far larger than the pipe: the write fails, the
  // caller lives on.
  auto closed = run_piped(script("exec 0<&-; exit 0"), std::string(4 << 20, 'y'), kLimit);
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error().stage, PipedRunError::Stage::Write);
  EXPECT_EQ(closed.error().text, "Broken pipe");

  // A helper that never ends is killed at its limit.
  const auto started = std::chrono::steady_clock::now();
  auto hung = run_piped(script("cat >/dev/null; exec sleep 60"), "{}", std::chrono::milliseconds(300));
  ASSERT_FALSE(hung.has_value());
  EXPECT_EQ(hung.error(), (PipedRunError{PipedRunError::Stage::Wait, "timed out"}));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

}  // namespace
}  // namespace process
