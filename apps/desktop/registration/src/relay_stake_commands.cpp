/*
 * Reports the state of the operator's own relay, previews a stake, and hands stake and dereg jobs
 * to the wallet. Status and preview take a network lease, copy what they need under a short
 * AppState lock and ask gateways after it is released. The two send commands share one routine
 * that checks the payment password, the saved binding and the gateway list, then calls the wallet
 * under the same lock.
 */
#include "app_lib/registration/relay_stake_commands.h"

#include <vector>

#include "app_lib/app_state.h"
#include "app_lib/network_operation.h"
#include "app_lib/page_refusal.h"
#include "app_lib/payment_password.h"
#include "app_lib/profile_gateways.h"
#include "app_lib/unlock_steps.h"
#include "messenger_app/face/network.h"
#include "messenger_app/face/registration.h"

namespace app_lib {

namespace face = messenger_app::face;

namespace {

// What both network commands read under one short hold of the lock.
struct OperatorProfile {
  std::string network;
  std::vector<std::string> targets;
  messenger_app::face::TransportConfig transport;
  std::string receive_address;
};

// Expects the caller to hold the lock, and turns a closed profile into "locked". The address is
// fetched last because it needs the network already stored in `out`.
base::Result<OperatorProfile, std::string> operator_profile(Backend& backend) {
  if (!backend.db) return base::fail(std::string("locked"));
  OperatorProfile out{.network = profile_network(backend),
                      .targets = backend.face().registration().gateway_targets(*backend.db),
                      .transport = backend.request_transport()};
  out.receive_address =
      TRY(worded(backend.face().wallet().payment_receive_address(*backend.db, out.network)));
  return out;
}

enum class StakeJob { Stake, Dereg };

// The wallet is called only after the password, the worker and store, the binding and a non-empty
// gateway list have passed, in that order. Success means the job was handed over; how it ends is
// not reported here.
base::Result<void, std::string> post_stake_job(AppState& state,
                                               const std::optional<std::string>& password,
                                               StakeJob job) {
  auto backend = state.lock();
  TRY(verify_payment_password(*backend, password));
  if (!backend->worker || !backend->db) return base::fail(std::string("locked"));
  if (!backend->face().network().saved_binding(*backend->db)) {
    return base::fail(
        std::string(job == StakeJob::Stake ? kStakeNeedsBinding : kDeregNeedsBinding));
  }
  std::vector<std::string> targets = backend->face().registration().gateway_targets(*backend->db);
  if (targets.empty()) return base::fail(std::string(face::kNoGatewayConfigured));
  std::string network = profile_network(*backend);
  if (job == StakeJob::Stake)
    backend->face().wallet().relay_stake(*backend->db, *backend->worker, backend->onion_proxy(),
                                         std::move(network), std::move(targets));
  else
    backend->face().wallet().relay_dereg(*backend->db, *backend->worker, backend->onion_proxy(),
                                         std::move(network), std::move(targets));
  return base::ok();
}

}  // namespace

base::Result<face::MyRelayStatus, std::string> my_relay_status(AppState& state) {
  auto lease = TRY(begin_network_operation(state));
  OperatorProfile profile;
  face::MyRelayStatus status;
  face::Network* network = nullptr;
  face::Registration* registration = nullptr;
  {
    // Pointers are taken here so that the gateway calls below run without the lock.
    // operator_profile comes first, since it proves `db` open before saved_binding dereferences
    // it.
    auto backend = state.lock();
    profile = TRY(operator_profile(*backend));
    network = &backend->face().network();
    registration = &backend->face().registration();
    status.bound = network->saved_binding(*backend->db);
  }
  status.receive_address = profile.receive_address;
  // Having no gateway is not a failure: the caller still gets the binding and the receive address,
  // with a note in place of chain data.
  if (profile.targets.empty()) {
    status.note = std::string(kNoGatewayForStatus);
    return status;
  }

  std::optional<std::string> answered;
  auto params = registration->network_params_failover(profile.targets, profile.transport);
  if (params) {
    status.params = network->stake_terms(params->first);
    status.note = network->stake_note(params->first);
    answered = params->second;
  } else {
    status.note = "параметры сети недоступны: " + page_refusal(params.error());
  }
  // Asked even when the params failed, so on_chain can be filled without them. If both requests
  // succeed, the gateway that served this list is the one noted.
  auto list = registration->network_relays_failover(profile.targets, profile.transport);
  if (list) {
    status.on_chain = network->find_own_relay(list->first, profile.receive_address);
    answered = list->second;
  } else if (status.note.empty()) {
    // Reached only with an empty note, so a params refusal or stake note written above is kept.
    status.note = "реестр релеев недоступен: " + page_refusal(list.error());
  }
  if (answered) note_answering_gateway(state, *answered);
  return status;
}

base::Result<face::StakePrepare, std::string> relay_stake_prepare(AppState& state) {
  auto lease = TRY(begin_network_operation(state));
  OperatorProfile profile;
  std::optional<face::PaymentSeed> seed;
  face::Network* network = nullptr;
  {
    auto backend = state.lock();
    network = &backend->face().network();
    // The seed is read before operator_profile makes its own check, so the store must be proved
    // open here.
    if (!backend->db) return base::fail(std::string("locked"));
    seed.emplace(TRY(worded(backend->face().wallet().payment_seed(*backend->db))));
    profile = TRY(operator_profile(*backend));
  }
  // `seed` is declared outside the lock block so that its view can still be used here, after the
  // lock is gone.
  auto prepared = network->stake_preview(seed->view(), profile.receive_address, profile.network,
                                         profile.targets, profile.transport);
  if (!prepared) return refuse(prepared.error());
  return std::move(prepared).value();
}

base::Result<void, std::string> relay_stake_send(AppState& state,
                                                 const std::optional<std::string>& password) {
  return post_stake_job(state, password, StakeJob::Stake);
}

base::Result<void, std::string> relay_dereg_send(AppState& state,
                                                 const std::optional<std::string>& password) {
  return post_stake_job(state, password, StakeJob::Dereg);
}

}  // namespace app_lib
