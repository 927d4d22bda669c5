/*
 * Derives a faucet's addresses from one seed file, has a new chain's genesis pay them, and later
 * spends those coins through the payment gateway. The genesis outputs and the payments rest on the
 * same seed, so the seed file has to stay with the chain. Payments from separate processes take
 * turns through a lock file.
 */
#include "devnet/faucet.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "base/encoding.h"
#include "devnet/devnet_keys.h"
#include "messenger_onchain_pay/client/pay_client.h"
#include "messenger_onchain_pay/payment_keys.h"
#include "messenger_onchain_pay/transactions.h"

namespace devnet {
namespace {

namespace onchain = messenger_onchain_pay;
constexpr onchain::PayNetwork kFaucetNetwork = onchain::PayNetwork::Testnet;
constexpr uint64_t kFundFee = 1000;

base::Result<base::Bytes, std::string> faucet_seed(const std::filesystem::path& dir) {
  auto hex = TRY(load_or_make_secret_hex(dir / "faucet.seed"));
  auto seed = base::from_hex(hex);
  // A file that is not hex is an error; going on with another seed would lose sight of the coins
  // the genesis paid.
  if (!seed) return base::fail((dir / "faucet.seed").string() + " holds no seed");
  return std::move(*seed);
}

// Chain 0 is the receive side and chain 1 the change side; the index is fixed at 0, so the faucet
// owns two addresses.
base::Result<onchain::Address, std::string> address(const base::Bytes& seed, uint32_t chain) {
  auto derived = onchain::derive_address(seed, kFaucetNetwork, chain, 0);
  if (!derived) return base::fail("faucet address: " + onchain::display(derived.error()));
  return std::move(*derived);
}

// The faucet's lock file in the devnet's directory, held while a payment picks its coins and is
// broadcast: two payments begun at once would otherwise both pick the same unspent output, and
// the gateway would refuse the second.
class FaucetLock {
 public:
  // Waits until another holder lets go. A failed open and a failed lock both end as fd_ == -1, so
  // held() is the one test a caller needs.
  explicit FaucetLock(const std::filesystem::path& dir)
      : fd_(::open((dir / "faucet.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~FaucetLock() {
    // Closing the descriptor releases the lock; the file itself stays for the next payment.
    if (fd_ >= 0) ::close(fd_);
  }
  FaucetLock(const FaucetLock&) = delete;
  FaucetLock& operator=(const FaucetLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_;
};

}  // namespace

base::Result<std::vector<segwit_tx::TxOut>, std::string> faucet_genesis_outputs(
    const std::filesystem::path& dir) {
  const auto seed = TRY(faucet_seed(dir));
  const auto receive = TRY(address(seed, 0));
  std::vector<segwit_tx::TxOut> outputs;
  for (size_t i = 0; i < kFaucetOutputs; ++i)
    outputs.push_back(
        {kFaucetOutputAtoms, base::Bytes(receive.script.begin(), receive.script.end())});
  return outputs;
}

base::Result<std::string, std::string> fund(const std::filesystem::path& dir,
                                            const std::string& pay_gateway,
                                            const std::string& recipient, uint64_t atoms) {
  const auto seed = TRY(faucet_seed(dir));
  // Held to the end of the function, past the broadcast, so the next payment asks for coins only
  // once this one has been submitted or has failed.
  FaucetLock lock(dir);
  if (!lock.held()) return base::fail("cannot lock " + (dir / "faucet.lock").string());
  // The faucet's change goes to its first change address: both are asked for.
  const onchain::Address owned[] = {TRY(address(seed, 0)), TRY(address(seed, 1))};
  auto client = onchain::client::PayClient::create(pay_gateway, std::nullopt, false, 30);
  if (!client) return base::fail("payment gateway: " + onchain::client::display(client.error()));
  std::vector<std::string> scripts;
  for (const auto& a : owned) scripts.push_back(base::to_hex(a.script));
  auto raw = client->fetch_utxos(scripts, 0);
  if (!raw) return base::fail("payment gateway: " + onchain::client::display(raw.error()));
  onchain::SendRequest request{.amount = atoms, .fee = kFundFee, .utxos = {}};
  for (const auto& u : *raw) {
    auto script = base::from_hex(u.script_pub_key);
    if (!script) continue;
    // The gateway names a coin by script only, while signing needs the chain its key was derived
    // on, so the script is matched against the change address. The match is on hex text and relies
    // on the gateway spelling it as base::to_hex does.
    const bool change = base::to_hex(owned[1].script) == u.script_pub_key;
    request.utxos.push_back({.txid = u.txid,
                             .vout = u.vout,
                             .value = u.value_sat,
                             .script = std::move(*script),
                             .chain = change ? 1u : 0u,
                             .index = 0});
  }
  auto tx = onchain::build_transfer_tx(seed, kFaucetNetwork, recipient, request);
  if (!tx) return base::fail(onchain::display(tx.error()));
  auto sent = client->broadcast(tx->raw_hex);
  if (!sent) return base::fail("payment gateway: " + onchain::client::display(sent.error()));
  return std::move(*sent);
}

}  // namespace devnet
