// tavrin-devnet: a whole Tavrin network on this machine for developers. In a directory of its
// own it mines a local chain behind a chain gateway, runs a relay registry and starts real
// relays that become members of the chain's roster, writes the environment file the desktop
// program starts with, prints one "devnet ready" line and runs until SIGINT or SIGTERM.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/encoding.h"
#include "devnet/chain_file.h"
#include "devnet/chain_gateway.h"
#include "devnet/devnet_keys.h"
#include "devnet/environment_file.h"
#include "devnet/faucet.h"
#include "devnet/network_state.h"
#include "devnet/registry.h"
#include "devnet/relay_fleet.h"
#include "http/server/server.h"
#include "process/stop_signals.h"
#include "messenger_gateway_client/wire_hex.h"

namespace {

constexpr const char* kUsage =
    "usage: tavrin-devnet [--dir DIR] [--relays N] [--block-secs SECONDS] [--new-chain]\n"
    "       tavrin-devnet fund ADDRESS ATOMS [--dir DIR]\n"
    "  DIR defaults to ./devnet; N to 3 relays; a block every 2 seconds by default.\n"
    "  The chain kept in DIR/chain.dat goes on, on the same ports where they are free;\n"
    "  --new-chain mines a new genesis instead.\n"
    "  fund pays ATOMS to ADDRESS from the faucet of the devnet running in DIR.\n";

struct Options {
  std::filesystem::path dir = "devnet";
  size_t relays = 3;
  unsigned block_secs = 2;
  bool new_chain = false;
  // fund ADDRESS ATOMS
  std::optional<std::pair<std::string, uint64_t>> fund;
};

std::optional<Options> parse(const std::vector<std::string>& args) {
  Options options;
  size_t first = 0;
  if (!args.empty() && args[0] == "fund") {
    if (args.size() < 3) return std::nullopt;
    char* end = nullptr;
    const uint64_t atoms = std::strtoull(args[2].c_str(), &end, 10);
    if (atoms == 0 || *end != '\0') return std::nullopt;
    options.fund = {args[1], atoms};
    first = 3;
  }
  for (size_t i = first; i < args.size(); ++i) {
    const bool has_value = i + 1 < args.size();
    if (args[i] == "--dir" && has_value) {
      options.dir = args[++i];
    } else if (args[i] == "--relays" && has_value && !options.fund) {
      auto n = std::strtoul(args[++i].c_str(), nullptr, 10);
      if (n < 1 || n > 32) return std::nullopt;
      options.relays = n;
    } else if (args[i] == "--new-chain" && !options.fund) {
      options.new_chain = true;
    } else if (args[i] == "--block-secs" && has_value && !options.fund) {
      auto n = std::strtoul(args[++i].c_str(), nullptr, 10);
      if (n < 1 || n > 600) return std::nullopt;
      options.block_secs = static_cast<unsigned>(n);
    } else {
      return std::nullopt;
    }
  }
  return options;
}

std::string relay_program() {
  if (const char* value = std::getenv("TAVRIN_RELAY_SERVER_BIN"); value && *value) return value;
  return TAVRIN_RELAY_SERVER_BIN;
}

struct Served {
  std::unique_ptr<http::server::Server> server;
  std::string base;
};

// The "host:port" of a base "http://host:port"; empty for none.
std::string address_of_base(std::string_view base) {
  if (!base.starts_with("http://")) return {};
  return std::string(base.substr(7));
}

// Whether `address` ("host:port") can be listened on now.
bool free_address(const std::string& address) {
  return !address.empty() && http::server::Listener::bind(address).has_value();
}

// On `address` ("host:port") when it is free, else on a free port.
std::optional<Served> serve(std::shared_ptr<const http::server::Router> router, const char* what,
                            const std::string& address) {
  auto listener = http::server::Listener::bind(free_address(address) ? address : "127.0.0.1:0");
  if (!listener) {
    std::fprintf(stderr, "tavrin-devnet: the %s cannot listen: %s\n", what,
                 listener.error().message.c_str());
    return std::nullopt;
  }
  http::server::ServerOptions options;
  options.io_threads = 2;
  auto server =
      std::make_unique<http::server::Server>(std::move(*listener), std::move(router), options);
  server->start();
  std::string base = "http://" + server->local_address();
  return Served{std::move(server), std::move(base)};
}

std::string joined(const std::vector<std::string>& parts, std::string_view between) {
  std::string out;
  for (const auto& part : parts) out += (out.empty() ? "" : std::string(between)) + part;
  return out;
}

std::vector<std::string> comma_separated(const std::string& text) {
  std::vector<std::string> out;
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find(',', at), text.size());
    if (end > at) out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// The two people of the README's walk-through, each with a state root of their own under
// DIR/people, where `make devnet-run` (PERSON names one) opens a window.
struct Person {
  const char* name;
  const char* shown;
  const char* command;
};
constexpr Person kPeople[] = {{"anna", "Anna", "make devnet-run"},
                              {"boris", "Boris", "PERSON=boris make devnet-run"}};

// Makes each person's state root, private as the program makes its own.
base::Result<void, std::string> make_state_roots(const std::filesystem::path& dir) {
  for (const Person& person : kPeople) {
    const auto root = dir / "people" / person.name;
    std::error_code error;
    std::filesystem::create_directories(root, error);
    if (!error)
      std::filesystem::permissions(root, std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::replace, error);
    if (error) return base::fail("cannot make " + root.string() + ": " + error.message());
  }
  return base::ok();
}

// "Anna's is make devnet-run (DIR/people/anna), ...": whose window each command opens.
std::string people_line(const std::filesystem::path& dir) {
  std::string line;
  for (const Person& person : kPeople)
    line += std::string(line.empty() ? "" : "; ") + person.shown + "'s is `" + person.command +
            "` (state root " + (dir / "people" / person.name).string() + ")";
  return line;
}

// The chain kept in `file` when there is one (and no new chain is asked for), else a new one
// whose genesis pays `genesis_outputs`; from now on every block is kept there.
base::Result<std::unique_ptr<devnet::NetworkState>, std::string> open_state(
    const std::filesystem::path& file, bool new_chain,
    std::vector<segwit_tx::TxOut> genesis_outputs) {
  std::error_code ignored;
  if (new_chain) std::filesystem::remove(file, ignored);
  auto contents = TRY(devnet::ChainFile::read(file));
  std::unique_ptr<devnet::NetworkState> state;
  if (contents) {
    auto chain = devnet::Chain::from_blocks(std::move(contents->blocks));
    if (!chain)
      return base::fail(file.string() +
                        " is damaged (start with --new-chain for a new one): " + chain.error());
    state = std::make_unique<devnet::NetworkState>(std::move(*chain), contents->attestations);
    std::printf("tavrin-devnet: the chain of %s goes on at height %u\n", file.c_str(),
                state->height());
  } else {
    state = std::make_unique<devnet::NetworkState>(static_cast<uint32_t>(std::time(nullptr)),
                                                   std::move(genesis_outputs));
  }
  auto kept = TRY(devnet::ChainFile::append_to(file));
  if (!contents) {
    base::Result<void, std::string> written = base::ok();
    state->read_chain([&](const devnet::Chain& chain) { written = kept.append(chain.genesis()); });
    TRY(std::move(written));
  }
  state->keep_in(std::move(kept));
  return state;
}

// Pays from the faucet of the devnet running in the directory, through its gateway.
int run_fund(const Options& options) {
  auto env = devnet::read_environment_file(options.dir / "devnet.env");
  if (!env || !env->contains("TAVRIN_DEVNET_GATEWAY_URL")) {
    std::fprintf(stderr, "tavrin-devnet: no devnet has run in %s (start it with make devnet)\n",
                 options.dir.c_str());
    return 1;
  }
  const auto& [address, atoms] = *options.fund;
  auto txid = devnet::fund(options.dir, env->at("TAVRIN_DEVNET_GATEWAY_URL"), address, atoms);
  if (!txid) {
    std::fprintf(stderr, "tavrin-devnet: fund: %s\n", txid.error().c_str());
    return 1;
  }
  std::printf("funded %s with %llu atoms: txid %s, mined into the next block\n", address.c_str(),
              static_cast<unsigned long long>(atoms), txid->c_str());
  return 0;
}

int run(const Options& options) {
  std::error_code error;
  std::filesystem::create_directories(options.dir, error);
  if (error) {
    std::fprintf(stderr, "tavrin-devnet: cannot create %s\n", options.dir.c_str());
    return 1;
  }
  const auto dir = std::filesystem::absolute(options.dir);
  auto keys = devnet::load_or_make_keys(dir);
  if (!keys) {
    std::fprintf(stderr, "tavrin-devnet: %s\n", keys.error().c_str());
    return 1;
  }

  auto faucet = devnet::faucet_genesis_outputs(dir);
  if (!faucet) {
    std::fprintf(stderr, "tavrin-devnet: %s\n", faucet.error().c_str());
    return 1;
  }

  auto kept = open_state(dir / "chain.dat", options.new_chain, std::move(*faucet));
  if (!kept) {
    std::fprintf(stderr, "tavrin-devnet: %s\n", kept.error().c_str());
    return 1;
  }
  devnet::NetworkState& state = **kept;
  const std::string genesis = messenger_gateway_client::display_hex(state.genesis());
  // The servers and relays of the last run listen where they did, so that its profiles find
  // them again.
  devnet::Environment last =
      devnet::read_environment_file(dir / "devnet.env").value_or(devnet::Environment{});
  auto gateway = serve(devnet::chain_gateway_routes(state), "gateway",
                       address_of_base(last["TAVRIN_DEVNET_GATEWAY_URL"]));
  auto registry = serve(devnet::registry_routes(state, keys->root.clone()), "registry",
                        address_of_base(last["TAVRIN_REGISTRY_URL"]));
  if (!gateway || !registry) return 1;

  const std::vector<std::string> last_relays = comma_separated(last["TAVRIN_DEVNET_RELAYS"]);
  auto fleet = devnet::RelayFleet::start(
      {.relay_program = relay_program(),
       .dir = dir,
       .count = options.relays,
       .gateway_base = gateway->base,
       .genesis_display_hex = genesis,
       .registry_base = registry->base,
       .address_of = [&](size_t i) -> base::Result<devnet::RelayAddress, std::string> {
         std::string listen = i < last_relays.size() ? address_of_base(last_relays[i]) : "";
         if (!free_address(listen)) {
           auto port = devnet::free_port();
           if (!port) return base::fail("no free loopback port for relay " + std::to_string(i));
           listen = "127.0.0.1:" + std::to_string(*port);
         }
         return devnet::RelayAddress{listen, "http://" + listen};
       }});
  if (!fleet) {
    std::fprintf(stderr, "tavrin-devnet: %s\n", fleet.error().c_str());
    return 1;
  }
  if (auto made = make_state_roots(dir); !made) {
    std::fprintf(stderr, "tavrin-devnet: %s\n", made.error().c_str());
    return 1;
  }
  const auto environment_file = dir / "devnet.env";
  const std::string root_hex = base::to_hex(keys->root.public_key_bytes());
  // A new profile takes its relay list from the defaults and its gateway from the devnet's
  // variable; pending registrations are asked about once a block.
  auto written = devnet::write_lan_defaults(dir, registry->base, root_hex);
  if (written)
    written = devnet::write_environment_file(
        environment_file,
        {{"TAVRIN_DEVNET_GENESIS", genesis},
         {"TAVRIN_DEVNET_RELEASE_KEY", devnet::minisign_public_key_line(keys->release)},
         {"TAVRIN_DEVNET_CONFIRM_RECHECK_SECS", std::to_string(std::min(options.block_secs, 60u))},
         {"TAVRIN_ROOT_PUBKEY_HEX", root_hex},
         {"TAVRIN_DEVNET_GATEWAY_URL", gateway->base},
         {"TAVRIN_REGISTRY_URL", registry->base},
         {"TAVRIN_LAN_DEFAULTS_DIR", dir.string()},
         {"TAVRIN_DEVNET_RELAYS", joined((*fleet)->bases(), ",")}});
  if (!written) {
    std::fprintf(stderr, "tavrin-devnet: %s\n", written.error().c_str());
    return 1;
  }
  std::printf(
      "tavrin-devnet: genesis %s, gateway (chain and payments) %s, registry %s; starting %zu "
      "relays\n",
      genesis.c_str(), gateway->base.c_str(), registry->base.c_str(), options.relays);
  std::fflush(stdout);

  const sigset_t stop_signals = process::stop_signal_set();
  bool ready = false;
  // A relay that ends is told of once; the network goes on without it, so that a desktop
  // program meets a relay that is down as it would on a real network.
  std::vector<bool> told_ended(options.relays, false);
  for (;;) {
    const timespec interval{static_cast<time_t>(options.block_secs), 0};
    const int signal = sigtimedwait(&stop_signals, nullptr, &interval);
    if (signal == SIGINT || signal == SIGTERM) break;
    for (size_t i : (*fleet)->ended_relays()) {
      if (told_ended[i]) continue;
      told_ended[i] = true;
      std::fprintf(stderr,
                   "tavrin-devnet: relay %zu (%s) ended (%s); see %s; the network goes on without "
                   "it\n",
                   i, (*fleet)->bases()[i].c_str(), (*fleet)->end_of(i).value_or("").c_str(),
                   ((*fleet)->relay_dir(i) / "relay.err.log").c_str());
      std::fflush(stderr);
    }
    state.mine_block();
    if (!ready && (*fleet)->members() == options.relays) {
      ready = true;
      std::printf(
          "devnet ready: gateway (chain and payments) %s, registry %s, relays %s, "
          "environment %s\n",
          gateway->base.c_str(), registry->base.c_str(), joined((*fleet)->bases(), " ").c_str(),
          environment_file.c_str());
      std::printf("devnet windows: %s\n", people_line(dir).c_str());
      std::fflush(stdout);
    }
  }
  std::printf("tavrin-devnet: stopping\n");
  std::fflush(stdout);
  (*fleet)->stop();
  gateway->server->stop();
  registry->server->stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The stop signals are taken by the main loop only: blocked here, before any thread starts,
  // so that every thread inherits the mask.
  process::block_stop_signals();

  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto options = parse(args);
  if (!options) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  return options->fund ? run_fund(*options) : run(*options);
}
