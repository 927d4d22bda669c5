/*
 * Finds the wallet program and starts it as a separate process. The search tries an explicit path,
 * then the directory of the running executable, then the directories of a path list. The child
 * gets null streams and this process's environment, and the caller gets back the started path or
 * an error text without waiting for the program to end.
 */
#include "app_lib/registration/wallet_app.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "app_lib/state_root.h"

extern char** environ;

namespace app_lib {
namespace {

bool regular_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

std::optional<std::string_view> env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string_view(value);
}

}  // namespace

std::optional<std::filesystem::path> find_wallet_program(
    std::optional<std::string_view> wallet_bin, const std::filesystem::path& own_executable,
    std::string_view path_list) {
  std::error_code ec;
  // This path only has to exist; whether it can be run shows at the spawn. Unset, empty or absent,
  // it falls through to the next place.
  if (wallet_bin && !wallet_bin->empty() && std::filesystem::exists(*wallet_bin, ec))
    return std::filesystem::path(*wallet_bin);
  if (!own_executable.empty()) {
    auto beside = own_executable.parent_path() / kWalletProgram;
    if (std::filesystem::exists(beside, ec)) return beside;
  }
  while (!path_list.empty()) {
    size_t colon = path_list.find(':');
    std::string_view dir = path_list.substr(0, colon);
    // For "/a::/b" the loop tries /a, skips the empty entry and tries /b; with no colon left the
    // list becomes empty and the loop ends.
    path_list = colon == std::string_view::npos ? std::string_view() : path_list.substr(colon + 1);
    if (dir.empty()) continue;
    auto candidate = std::filesystem::path(dir) / kWalletProgram;
    if (regular_file(candidate)) return candidate;
  }
  return std::nullopt;
}

base::Result<std::string, std::string> open_wallet_app() {
  auto program = find_wallet_program(env("TAVRIN_WALLET_BIN"),
                                     current_executable().value_or(std::filesystem::path()),
                                     env("PATH").value_or(""));
  if (!program) return base::fail(std::string(kWalletNotInstalled));
  std::string path = program->string();

  posix_spawn_file_actions_t streams;
  posix_spawn_file_actions_init(&streams);
  for (int fd : {0, 1, 2})
    posix_spawn_file_actions_addopen(&streams, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  char* argv[] = {path.data(), nullptr};
  pid_t pid = 0;
  // posix_spawn returns its error number instead of setting errno, so strerror is given the
  // result.
  int error = posix_spawn(&pid, path.c_str(), &streams, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&streams);
  if (error != 0) return base::fail(path + ": " + std::strerror(error));
  // Not waited for by the caller; reaped here when it ends, so that it leaves no zombie.
  std::thread([pid] {
    int status;
    // A signal can interrupt the wait before the child has ended; only that case is tried again.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return path;
}

}  // namespace app_lib
