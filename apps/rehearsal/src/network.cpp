/*
 * Builds the rehearsal's network: a chain state held in this process and served over HTTP by a
 * gateway and a registry, a fleet of relays, and one forwarder for each relay. The servers and the
 * block clock work on that one state, from which chain_swarm also draws the list of relays that
 * clients start with. Network::start must keep its order, since later steps use the addresses and
 * directories made by earlier ones. OwnNetwork puts a further set of forwarders before a single
 * client, so that its connection can be cut while the others keep theirs. The remaining methods
 * wait for the relays, add up their counters and fill or free their disks.
 */
#include "rehearsal/network.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>

#include "base/encoding.h"
#include "core_crypto/random.h"
#include "devnet/chain_gateway.h"
#include "devnet/devnet_keys.h"
#include "devnet/faucet.h"
#include "devnet/registry.h"
#include "http/capped_body.h"
#include "http/client.h"
#include "http/server/server.h"
#include "messenger_gateway_client/devnet_profile.h"
#include "messenger_gateway_client/wire_hex.h"
#include "messenger_registration/relay_list_tag.h"

namespace rehearsal {
namespace {

using namespace std::chrono_literals;

// The size of a relay's tmpfs: far above what a rehearsal's store grows to.
constexpr const char* kTmpfsOptions = "size=96m,mode=0700";
// fill_disk writes and removes the file under this one name, which is how a freed disk gets its
// room back.
constexpr const char* kFillerName = "disk-filler";
// A relay's metrics page is a few kilobytes.
constexpr size_t kMetricsBodyCap = 1 << 20;

// Relay i's own loopback address: 127.0.1.1, 127.0.1.2, … (254 to a block).
std::string host_of(size_t relay) {
  return "127.0." + std::to_string(1 + relay / 254) + "." + std::to_string(1 + relay % 254);
}

base::Result<std::unique_ptr<http::server::Server>, std::string> serve(
    std::shared_ptr<const http::server::Router> router, std::string& base) {
  // Port 0 lets the system pick a free port, so the base address can be told only from the bound
  // server, below.
  auto listener = http::server::Listener::bind("127.0.0.1:0");
  if (!listener) return base::fail("cannot listen: " + listener.error().message);
  http::server::ServerOptions options;
  options.io_threads = 2;
  auto server =
      std::make_unique<http::server::Server>(std::move(*listener), std::move(router), options);
  server->start();
  base = "http://" + server->local_address();
  return server;
}

// Writes zeros to the file until the disk takes no more.
void fill(const std::filesystem::path& file) {
  // O_TRUNC makes a repeated fill start from an empty file.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  static const char zeros[65536] = {};
  size_t chunk = sizeof zeros;
  while (chunk > 0) {
    // A failed write halves the piece, from 65536 down to 1 and then 0, which ends the loop; a
    // successful one keeps the size. The disk is thus filled to the last byte it will take, and an
    // error that persists ends the loop after 17 failures.
    if (::write(fd, zeros, chunk) < 0) chunk /= 2;  // the last pages take smaller pieces
  }
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

base::Result<std::unique_ptr<Network>, std::string> Network::start(const NetworkOptions& options) {
  // Owned from the first step, so that an early return through TRY or fail runs the destructor
  // over whatever was already started.
  std::unique_ptr<Network> network(new Network());
  const auto dir = std::filesystem::absolute(options.dir);
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) return base::fail("cannot create " + dir.string() + ": " + error.message());
  auto keys = TRY(devnet::load_or_make_keys(dir));
  network->root_hex_ = base::to_hex(keys.root.public_key_bytes());
  network->root_.emplace(keys.root.clone());
  auto faucet = TRY(devnet::faucet_genesis_outputs(dir));
  network->state_ =
      std::make_unique<devnet::NetworkState>(uint32_t(std::time(nullptr)), std::move(faucet));
  network->genesis_ = messenger_gateway_client::display_hex(network->state_->genesis());
  network->gateway_ =
      TRY(serve(devnet::chain_gateway_routes(*network->state_), network->gateway_base_));
  network->registry_ = TRY(
      serve(devnet::registry_routes(*network->state_, keys.root.clone()), network->registry_base_));

  // Mounted before the fleet starts, because a tmpfs laid over the directory later would hide the
  // files a relay had already opened there. A mount usually needs privileges; when it fails the
  // run goes on, and fill_disk finds the directory absent from mounted_ and caps the store
  // instead.
  for (size_t relay : options.disk_full_relays) {
    const auto relay_dir = dir / ("relay-" + std::to_string(relay));
    std::filesystem::create_directories(relay_dir);
    if (::mount("tmpfs", relay_dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, kTmpfsOptions) == 0)
      network->mounted_.push_back(relay_dir);
  }

  std::vector<devnet::RelayAddress> addresses;
  for (size_t i = 0; i < options.relays; ++i) {
    const std::string host = host_of(i);
    auto port = devnet::free_port(host);
    if (!port) return base::fail("no free port on " + host);
    const std::string listen = host + ":" + std::to_string(*port);
    // The relay listens on one port of its host and the forwarder on another, passing on to it.
    // The address entry carries both, with the forwarder's as the URL, so traffic sent to that URL
    // can be interrupted while the relay itself keeps running.
    network->forwarders_.push_back(TRY(Forwarder::listen(host + ":0", listen)));
    addresses.push_back({listen, "http://" + network->forwarders_.back()->address()});
  }
  network->fleet_ = TRY(devnet::RelayFleet::start(
      {.relay_program = options.relay_program,
       .dir = dir,
       .count = options.relays,
       .gateway_base = network->gateway_base_,
       .genesis_display_hex = network->genesis_,
       .registry_base = network->registry_base_,
       .address_of = [&](size_t i) -> base::Result<devnet::RelayAddress, std::string> {
         return addresses[i];
       }}));
  // Started last and given a bare pointer to the state, so the thread must be joined before state_
  // is destroyed. It looks at the stop request once a second, which is about the longest the join
  // takes.
  network->block_clock_ = std::jthread([state = network->state_.get()](std::stop_token stop) {
    while (!stop.stop_requested()) {
      std::this_thread::sleep_for(1s);
      state->mine_block();
    }
  });
  return network;
}

// Also runs on a half-built network, hence the null checks. The clock goes first because it uses
// state_, and the relays stop before the forwarders and servers they work with. The tmpfs mounts
// come last, detached lazily so that a file still open does not keep them in place.
Network::~Network() {
  block_clock_.request_stop();
  if (block_clock_.joinable()) block_clock_.join();
  if (fleet_) fleet_->stop();
  forwarders_.clear();
  if (gateway_) gateway_->stop();
  if (registry_) registry_->stop();
  for (const auto& dir : mounted_) ::umount2(dir.c_str(), MNT_DETACH);
}

// Reads the relays from the state directly, without a request to the registry, which is why
// anchored and verified_at are simply set here. Each call makes a new random key pair for the
// list. The endpoints are moved out last, after the other fields of the list have been read.
messenger_app::swarm_routing::ChainSwarm Network::chain_swarm() const {
  const int64_t now = int64_t(std::time(nullptr));
  std::array<uint8_t, 32> seed{};
  core_crypto::random::generate_random_bytes(seed);
  auto list = devnet::signed_relay_list(*state_, *root_,
                                        core_crypto::signatures::KeyPair::from_bytes(seed), now);
  return {.chain_id = list.list.chain_id,
          .genesis = genesis_,
          .roster_epoch = list.list.version,
          .height = state_->height(),
          .anchored = true,
          .verified_at = now,
          .endpoints = std::move(list.list.endpoints),
          .tls_spki_next = {}};
}

// The choice is made through process_variable, so use_network sets the TAVRIN_DEVNET_ variables
// before it calls this.
void install_devnet_chain() {
  messenger_gateway_client::install_chain(messenger_gateway_client::choose_chain(
      false, std::nullopt, messenger_gateway_client::process_variable));
}

base::Result<std::unique_ptr<OwnNetwork>, std::string> OwnNetwork::through(
    const messenger_app::swarm_routing::ChainSwarm& swarm) {
  std::unique_ptr<OwnNetwork> own(new OwnNetwork());
  own->swarm_ = swarm;
  constexpr std::string_view kPlain = "http://";
  for (auto& endpoint : own->swarm_.endpoints) {
    std::string_view upstream = endpoint.https;
    if (!upstream.starts_with(kPlain))
      return base::fail("relay at " + endpoint.https + " is not plain");
    upstream.remove_prefix(kPlain.size());
    // upstream is a view into endpoint.https, so it is copied into a string here, before the next
    // statement overwrites that field.
    own->forwarders_.push_back(TRY(Forwarder::listen("127.0.0.1:0", std::string(upstream))));
    endpoint.https = std::string(kPlain) + own->forwarders_.back()->address();
  }
  return own;
}

void OwnNetwork::offline(bool off) {
  for (auto& forwarder : forwarders_) forwarder->offline(off);
}

bool Network::ready() const { return fleet_->members() == forwarders_.size(); }

// Takes the entity tag of the registry's list and offers it to each relay as If-None-Match; a 304
// says the relay holds the list under the same tag. A relay that has answered so is not asked
// again. The deadline is looked at after a round, so at least one round is made.
bool Network::lists_mirrored(std::chrono::steady_clock::time_point deadline) const {
  auto client = http::Client::create({});
  if (!client) return false;
  const std::string path = "/v1/registry/relay-list";
  std::vector<bool> mirrored(forwarders_.size(), false);
  for (;;) {
    auto registry = client->send({.url = registry_base_ + path});
    std::optional<std::string> tag;
    if (registry) {
      auto tags = registry->header_values(messenger_registration::relays::kEntityTagHeader);
      if (!tags.empty()) tag = std::string(tags.front());
    }
    if (tag) {
      bool all = true;
      for (size_t relay = 0; relay < forwarders_.size(); ++relay) {
        if (mirrored[relay]) continue;
        auto answer = client->send(
            {.url = fleet_->bases()[relay] + path,
             .headers = {{std::string(messenger_registration::relays::kIfNoneMatchHeader), *tag}}});
        mirrored[relay] = answer && answer->status() == 304;
        all = all && mirrored[relay];
      }
      if (all) return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(500ms);
  }
}

// The sums stand in the order of names, which replication_line relies on when it indexes them. A
// relay that is down, answers badly or sends too large a page adds nothing.
std::vector<int64_t> Network::relay_totals(std::span<const std::string_view> names) const {
  std::vector<int64_t> totals(names.size(), 0);
  auto client = http::Client::create({});
  if (!client) return totals;
  for (size_t relay = 0; relay < forwarders_.size(); ++relay) {
    auto base = fleet_->metrics_base(relay);
    if (!base) continue;
    auto response = client->send({.url = *base + "/metrics"});
    if (!response || response->status() != 200) continue;
    auto body = http::read_body_under_cap(std::move(*response), kMetricsBodyCap);
    if (!body) continue;
    // The added newline lets a counter on the page's very first line match a key that begins with
    // one.
    const std::string text = "\n" + std::string(base::as_text(*body));
    for (size_t i = 0; i < names.size(); ++i) {
      // The newline before and the space after make the whole name match:
      // "tavrin_relay_replication_runs_total 42" adds 42, while a comment line or a longer name
      // that contains it does not.
      const std::string key = "\ntavrin_relay_" + std::string(names[i]) + " ";
      const size_t at = text.find(key);
      if (at != std::string::npos)
        totals[i] += std::strtoll(text.c_str() + at + key.size(), nullptr, 10);
    }
  }
  return totals;
}

// On a tmpfs the relay keeps running while the filler file comes and goes. Without one, both the
// start and the end of the fault restart the relay, so its counters begin again.
base::Result<std::string, std::string> Network::fill_disk(size_t relay, bool full) {
  const auto& dir = fleet_->relay_dir(relay);
  if (std::find(mounted_.begin(), mounted_.end(), dir) != mounted_.end()) {
    if (full) {
      fill(dir / kFillerName);
    } else {
      std::error_code ignored;
      std::filesystem::remove(dir / kFillerName, ignored);
    }
    return std::string(full ? "tmpfs filled" : "tmpfs freed");
  }
  if (!full) {
    TRY(fleet_->restart(relay));
    return std::string("restarted with its usual store cap");
  }
  // No tmpfs here: the store is capped at the size its file has, which the relay reads at
  // start; what its log still holds goes into the file as it opens, so no write finds room.
  std::error_code error;
  // Measured before the restart, as the cap has to be in the relay's environment when it starts.
  const uint64_t bytes = std::filesystem::file_size(dir / "relay.sqlite", error);
  if (error) return base::fail("no store file to cap: " + error.message());
  TRY(fleet_->restart(relay, {{"TAVRIN_RELAY_MAX_DB_BYTES", std::to_string(bytes)}}));
  return std::string("restarted with its store capped at " + std::to_string(bytes) + " bytes");
}

}  // namespace rehearsal
