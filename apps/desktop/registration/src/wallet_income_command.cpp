#include "app_lib/registration/wallet_income_command.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "app_lib/app_state.h"
#include "app_lib/network_operation.h"
#include "app_lib/registration/wallet_gateway_note.h"
#include "app_lib/unlock_steps.h"
#include "base/utf8.h"
#include "messenger_app/face/first_contact.h"
#include "messenger_app/face/registration.h"

namespace app_lib {
namespace {

namespace face = messenger_app::face;
namespace gw = messenger_gateway_client;
namespace steps = face::read_steps;

constexpr uint32_t kDefaultIncomeLimit = 50;
constexpr uint32_t kMaxIncomeLimit = 200;

// A read that did not give its value, as the step of the whole income read.
template <class T>
face::ReadStep<face::WalletIncome> unfinished(face::ReadStep<T> step) {
  if (auto* next = std::get_if<steps::TryNext>(&step)) return std::move(*next);
  return std::get<steps::Refused>(std::move(step));
}

}  // namespace

uint32_t income_limit(std::optional<uint32_t> limit) {
  return std::clamp<uint32_t>(limit.value_or(kDefaultIncomeLimit), 1, kMaxIncomeLimit);
}

base::Result<std::pair<face::WalletIncome, std::string>, std::string> read_wallet_income(
    face::FirstContact& first_contact, std::span<const std::string> targets,
    const messenger_relay_client::TransportConfig& transport, std::string_view address,
    uint32_t limit, std::stop_token stop) {
  return face::gateway_failover<face::WalletIncome>(
      targets, [&](const std::string& target) -> face::ReadStep<face::WalletIncome> {
        auto client = first_contact.gateway_client(target, transport);
        if (!client) return steps::Refused{gw::debug(client.error())};
        auto payouts = face::read_step(client->relay_payouts(address, limit, 0, stop));
        auto* paid = std::get_if<steps::Done<gw::RelayPayouts>>(&payouts);
        if (!paid) return unfinished(std::move(payouts));
        auto epochs =
            face::read_step(client->relay_epochs(std::max(limit, kIncomeMinEpochs), stop));
        auto* epoch_rows = std::get_if<steps::Done<std::vector<gw::RelayEpoch>>>(&epochs);
        if (!epoch_rows) return unfinished(std::move(epochs));
        return steps::Done<face::WalletIncome>{
            face::assemble_wallet_income(paid->value, epoch_rows->value, address)};
      });
}

base::Result<face::WalletIncome, std::string> wallet_income(AppState& state,
                                                            std::optional<uint32_t> limit) {
  auto lease = TRY(begin_network_operation(state));
  std::string address;
  std::vector<std::string> targets;
  messenger_relay_client::TransportConfig transport;
  std::filesystem::path profile_dir;
  face::FirstContact* first_contact = nullptr;
  {
    auto backend = state.lock();
    if (!backend->db) return base::fail(std::string("locked"));
    address = TRY(
        backend->face().wallet().payment_receive_address(*backend->db, profile_network(*backend)));
    targets = backend->face().registration().gateway_targets(*backend->db);
    transport = backend->relay_target().transport;
    profile_dir = backend->profile_dir;
    first_contact = &backend->face().first_contact();
  }
  if (targets.empty()) return base::fail(std::string(face::kNoGatewayConfigured));
  uint32_t effective = income_limit(limit);
  if (base::trim(address).empty()) return base::fail(std::string(kNoReceiveAddress));

  auto income = TRY(read_wallet_income(*first_contact, targets, transport, address, effective));
  note_wallet_gateway(state, profile_dir, income.second);
  return std::move(income.first);
}

}  // namespace app_lib
