// tavrin-rehearsal: a rehearsal of the whole network on this machine. Relays on loopback join a
// developer network's chain, headless clients (real profiles driven by the messaging core and
// its worker) exchange texts and files in pairs and groups of three, relays are killed, cut off
// and given a full disk on a schedule drawn from a seed, and the closing line says how many of
// the messages the relays accepted arrived, lost or twice. See `tavrin-rehearsal --help`.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "process/stop_signals.h"
#include "rehearsal/options.h"
#include "rehearsal/rehearsal.h"
#include "rehearsal/remote_client.h"

namespace {

std::string relay_program() {
  if (const char* value = std::getenv("TAVRIN_RELAY_SERVER_BIN"); value && *value) return value;
  return TAVRIN_RELAY_SERVER_BIN;
}

}  // namespace

int main(int argc, char** argv) {
  // SIGINT and SIGTERM are taken by the rehearsal's own watcher (blocked here, before any thread
  // starts, so that every thread inherits the mask), which stops the run and its relays.
  process::block_stop_signals();
  // A client process that was killed leaves its pipe without a reader: a write to it fails.
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (!args.empty() && args[0] == "--serve-client")
    return rehearsal::serve_client({args.begin() + 1, args.end()});
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(rehearsal::kUsage, stdout);
    return 0;
  }
  auto options = rehearsal::parse_options(args);
  if (!options) {
    std::fprintf(stderr, "tavrin-rehearsal: %s\n%s", options.error().c_str(), rehearsal::kUsage);
    return 2;
  }
  return rehearsal::run(*options, relay_program());
}
