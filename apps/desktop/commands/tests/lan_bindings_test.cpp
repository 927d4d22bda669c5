// The LAN commands called through the dispatcher with JSON as the page calls them, over a real
// state root and a real SQLCipher profile; no relay is configured, so nothing is reached.
#include <gtest/gtest.h>

#include "bindings_fixture.h"

namespace app_lib::commands {
namespace {

class LanBindings : public testing::BindingsFixture {};

using testing::kLocked;

// The rows expected to be locked carry complete arguments, so the refusal comes from the command.
// The two rows with a key left out show that arguments are read before the lock is looked at: they
// name the missing key though the profile is locked. The note for an unknown chain needs no open
// profile and is null.
TEST_F(LanBindings, EachRowAnswersThroughItsFunctionWhileLocked) {
  walk({
      {"lan_status", "{}", kLocked},
      {"swarm_status", "{}", kLocked},
      {"lan_diagnostics", "{}", kLocked},
      {"lan_configure",
       R"({"registryUrl":"https://r.example","rootPubkeyHex":"","caPath":"","network":""})",
       kLocked},
      {"lan_bootstrap_defaults", "{}", kLocked},
      {"lan_sync", "{}", kLocked},
      {"lan_get_config", "{}", kLocked},
      {"lan_reset", "{}", kLocked},
      {"lan_publish", R"({"mailbox":"m","owner":"o"})", kLocked},
      {"lan_send", R"({"mailbox":"m","text":"t"})", kLocked},
      {"lan_recv", R"({"mailbox":"m","owner":"o"})", kLocked},
      {"lan_chain_note", R"({"chain":"no-such-network"})", {true, "null"}},
      {"lan_publish", R"({"mailbox":"m"})",
       {false,
        "invalid args `owner` for command `lan_publish`: command lan_publish missing required key "
        "owner"}},
      {"lan_configure", R"({"registryUrl":"https://r.example","caPath":"","network":""})",
       {false,
        "invalid args `rootPubkeyHex` for command `lan_configure`: command lan_configure missing "
        "required key rootPubkeyHex"}},
  });
}

// The config is all empty strings before anything is saved, and resetting it in that state still
// succeeds. With nobody to reach, sending and receiving differ: lan_send fails and gives the swarm
// size 0, while lan_recv succeeds and reports a count of 0.
TEST_F(LanBindings, AnUnlockedProfileAnswersItsRecordAndStatus) {
  unlock("private");
  walk({
      {"lan_get_config", "{}",
       {true, R"({"registry_url":"","root_pubkey_hex":"","ca_path":"","network":""})"}},
      {"lan_reset", "{}", {true, "null"}},
      {"lan_send", R"({"mailbox":"m","text":"t"})", {false, "send failed (swarm size 0)"}},
      {"lan_recv", R"({"mailbox":"m","owner":"o"})", {true, R"("count=0 fps=[]")"}},
  });
}

}  // namespace
}  // namespace app_lib::commands
