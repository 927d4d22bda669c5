// The commands answered in the dispatcher, called through it as the page calls them.
#include "app_lib/commands/dispatcher_commands.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

#include "app_lib/commands/dispatcher.h"
#include "call_support.h"
#include "state_support.h"

namespace app_lib::commands {
namespace {

using testing::call;

class DispatcherCommands : public ::testing::Test {
 protected:
  // The command's successful answer as JSON text.
  std::string answer_of(const char* name) {
    auto answer = call(dispatcher_, name).wait();
    EXPECT_TRUE(answer.has_value()) << name;
    if (!answer) return {};
    EXPECT_TRUE(answer->ok) << name << ": " << answer->text;
    return answer->text;
  }
  // The fresh phrase is the core's to draw, through the session the state holds.
  testing::ManagedState managed_;
  PageCallHandler dispatcher_ = command_dispatcher(managed_.app);
};

// Debian's python3-mnemonic checks the phrase's BIP-39 checksum.
bool mnemonic_checksum_holds(const std::string& phrase) {
  std::string script = "/usr/bin/python3 -c \"from mnemonic import Mnemonic; import sys; "
                       "print(Mnemonic('english').check(sys.argv[1]))\" '" + phrase + "'";
  FILE* out = popen(script.c_str(), "r");
  if (!out) return false;
  char line[16] = {};
  bool read = std::fgets(line, sizeof line, out) != nullptr;
  pclose(out);
  return read && std::string(line) == "True\n";
}

TEST_F(DispatcherCommands, GenerateMnemonicAnswersAFreshValidPhraseEachTime) {
  std::string first = answer_of("generate_mnemonic");
  std::string second = answer_of("generate_mnemonic");
  EXPECT_NE(first, second);
  for (const auto& json : {first, second}) {
    auto phrase = wire_json::from_json<std::string>(json);
    ASSERT_TRUE(phrase.has_value()) << json;
    std::istringstream words(*phrase);
    size_t count = 0;
    for (std::string word; words >> word;) ++count;
    EXPECT_EQ(count, 24u) << *phrase;
    EXPECT_EQ(phrase->find("  "), std::string::npos);
    EXPECT_TRUE(mnemonic_checksum_holds(*phrase)) << *phrase;
  }
}

TEST_F(DispatcherCommands, KdfStrengthenTickAnswersTrueEveryTime) {
  EXPECT_EQ(answer_of("kdf_strengthen_tick"), "true");
  EXPECT_EQ(answer_of("kdf_strengthen_tick"), "true");
}

TEST_F(DispatcherCommands, TheOfflineAnswersAreFixed) {
  std::string anchors = answer_of("lan_suggested_anchors");
  EXPECT_TRUE(anchors.starts_with(R"({"registry_url":")")) << anchors;
  EXPECT_TRUE(anchors.ends_with(R"(","ca_path":"","network":"ttav-closed"})")) << anchors;
  EXPECT_NE(anchors.find(R"(","root_pubkey_hex":")"), std::string::npos) << anchors;
  EXPECT_EQ(answer_of("lan_suggested_anchors"), anchors);
  EXPECT_EQ(answer_of("registration_price"),
            R"({"open":1,"private_light":2,"private_max":4,"currency":"TAV"})");
  std::string tor = answer_of("tor_status");
  EXPECT_TRUE(tor == "true" || tor == "false") << tor;
}

// A loopback listener on an ephemeral port; closed, its port refuses.
struct Listener {
  explicit Listener(int backlog = 4) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      ADD_FAILURE() << "no listener";
    port = ntohs(address.sin_port);
  }
  ~Listener() { close(); }
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int fd = -1;
  uint16_t port = 0;
};

TEST(TcpPortProbe, AnswersWhetherALoopbackPortTakesAConnection) {
  using namespace std::chrono_literals;
  Listener listening;
  EXPECT_TRUE(tcp_port_answers("127.0.0.1", listening.port, kTorProbeTimeout));

  // Asked with a long time-out, so that a refusal waited out stands apart from one at once.
  constexpr std::chrono::milliseconds kLongTimeout = 10s;
  Listener closed;
  closed.close();
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(tcp_port_answers("127.0.0.1", closed.port, kLongTimeout));
  EXPECT_LT(std::chrono::steady_clock::now() - start, kLongTimeout / 2);  // refused at once

  for (const char* host : {"", "localhost", "127.0.0.256", "::1", "127.0.0.1 "})
    EXPECT_FALSE(tcp_port_answers(host, listening.port, kTorProbeTimeout)) << host;
}

// A listener whose accept queue is full drops further connection requests without an answer,
// like a port that drops packets: the probe gives up after its time-out.
TEST(TcpPortProbe, GivesUpOnAPortThatDoesNotAnswerAfterItsTimeOut) {
  using namespace std::chrono_literals;
  Listener full(0);
  // Connections that the listener never accepts fill its queue.
  std::vector<int> queued;
  for (int i = 0; i < 2; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(full.port);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    queued.push_back(fd);
  }
  std::this_thread::sleep_for(20ms);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(tcp_port_answers("127.0.0.1", full.port, kTorProbeTimeout));
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, kTorProbeTimeout - 10ms);
  EXPECT_LT(waited, 2s);
  for (int fd : queued) ::close(fd);
}

}  // namespace
}  // namespace app_lib::commands
