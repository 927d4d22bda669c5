/*
 * Carries out the account-level jobs: balance, histories, the relay list, stakes, the device list,
 * cover pings and the rotation of the identity key. The query and stake arms make one service call
 * under a race and turn its outcome into one event; a cancelled race reports nothing. A rotation
 * chains several steps: the revocation check, preparation, publication at the relay, the broadcast
 * of the new record and its first confirmation check. One object holding the services is shared by
 * the installed arms. Its methods use those services without a null check, so an arm may be
 * installed only where the services it calls exist.
 */
#include "messenger_app/worker/account_arms.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "arm_support.h"
#include "base/utf8.h"
#include "json/codec.h"
#include "messenger_app/registration/prekey_notes.h"
#include "messenger_app/registration/rotation_prepare.h"
#include "messenger_app/registration/rotation_state.h"
#include "messenger_app/wallet/tavid_ticket.h"
#include "messenger_app/worker/confirm_step.h"
#include "messenger_app/worker/failure_texts.h"
#include "messenger_gateway_client/network_records.h"
#include "messenger_gateway_client/registration_lookup.h"
#include "messenger_onchain_pay/client/history_check.h"
#include "messenger_store/account_keys.h"
#include "messenger_store/kv.h"

namespace messenger_app::runtime {

namespace {

// The txids of the profile's own TavID commits and reveals, lower case, to the names they claim:
// the history says which of its payments were name claims. Unreadable tickets name nothing.
std::map<std::string, std::string> name_claims(messenger_store::EncryptedDb& db) {
  using messenger_onchain_pay::client::norm_hex;
  std::map<std::string, std::string> claims;
  const auto tickets =
      wallet::tavid_tickets(db).value_or(std::vector<wallet::TavidTicketRecord>{});
  // A ticket gives up to two entries, its commit and its reveal, both leading to the same name.
  // The keys pass through norm_hex because payment_history_json looks them up in that form.
  for (const auto& ticket : tickets) {
    if (!ticket.commit_txid.empty()) claims[norm_hex(ticket.commit_txid)] = ticket.name;
    if (ticket.reveal && !ticket.reveal->txid.empty())
      claims[norm_hex(ticket.reveal->txid)] = ticket.name;
  }
  return claims;
}

// The event of a rotation that stopped before there was a transaction to confirm, hence no wait
// and height 0.
events::RegistrationConfirm rotation_failure(std::string text) {
  return events::RegistrationConfirm{.text = std::move(text),
                                     .wait = std::nullopt,
                                     .height = 0,
                                     .private_layer = false,
                                     .confirmed = false};
}

class AccountArms {
 public:
  explicit AccountArms(AccountArmServices services) : s_(std::move(services)) {}

  void balance(JobContext& ctx, jobs::PaymentBalance& job) {
    // The result has two layers: the outer one is empty when the race ended cancelled, the inner
    // one holds the amount or the service's error. The other raced calls here follow the same
    // pattern.
    auto atoms = run_race(ctx.race, [&](std::stop_token stop) {
      return s_.chain->payment_balance_sats(ctx.db, job.gateway, job.transport, job.network, stop);
    });
    if (!atoms) return;
    // The first field carries only the error text, so it is empty on success, and the flag tells a
    // real balance of 0 from a failed query.
    if (*atoms)
      ctx.report(UiEvent{events::Balance{"", **atoms, true}});
    else
      ctx.report(UiEvent{events::Balance{atoms->error(), 0, false}});
  }

  void registration_history(JobContext& ctx, jobs::RegistrationHistory& job) {
    auto hits = run_race(ctx.race, [&](std::stop_token stop) {
      return s_.chain->registration_history(ctx.db, job.gateway, job.transport, job.network, stop);
    });
    if (!hits) return;
    // The first field holds the JSON on success and the error text on failure; the final flag says
    // which one the receiver got.
    if (*hits) {
      ctx.report(UiEvent{events::RegistrationHistoryResult{registration_hits_json(**hits),
                                                           uint32_t((*hits)->size()), true}});
    } else {
      ctx.report(UiEvent{events::RegistrationHistoryResult{hits->error(), 0, false}});
    }
  }

  void payment_history(JobContext& ctx, jobs::PaymentHistory& job) {
    auto page = run_race(ctx.race, [&](std::stop_token stop) {
      return s_.chain->payment_history(ctx.db, job.gateway, job.transport, job.network,
                                       kPaymentHistoryPageSize, stop);
    });
    if (!page) return;
    if (*page) {
      // The name claims are read from the store only once a page has arrived. The count covers the
      // accepted payments; the refused ones are counted inside the JSON.
      ctx.report(UiEvent{events::PaymentHistoryResult{
          payment_history_json(**page, name_claims(ctx.db)), uint32_t((*page)->accepted.size()),
          true}});
    } else {
      ctx.report(UiEvent{events::PaymentHistoryResult{page->error(), 0, false}});
    }
  }

  void relays(JobContext& ctx, jobs::NetworkRelays& job) {
    auto list = run_race(ctx.race, [&](std::stop_token stop) {
      return s_.chain->network_relays(job.text, job.transport, stop);
    });
    if (!list) return;
    if (*list) {
      ctx.report(UiEvent{
          events::Relays{wire_json::to_json(**list), uint32_t((*list)->relays.size()), true}});
    } else {
      ctx.report(UiEvent{events::Relays{list->error(), 0, false}});
    }
  }

  void stake(JobContext& ctx, jobs::RelayStake& job) {
    stake_result(ctx, "stake", run_race(ctx.race, [&](std::stop_token stop) {
                   return s_.stakes->stake_and_broadcast_failover(ctx.db, job.gateways,
                                                                  job.transport, job.network, stop);
                 }));
  }

  void dereg(JobContext& ctx, jobs::RelayDereg& job) {
    stake_result(ctx, "dereg", run_race(ctx.race, [&](std::stop_token stop) {
                   return s_.stakes->dereg_and_broadcast_failover(ctx.db, job.gateways,
                                                                  job.transport, job.network, stop);
                 }));
  }

  void publish_device_list(JobContext& ctx, jobs::PublishDeviceList& job) {
    (void)arms::publish_own_device_list(ctx, *s_.devices, job.target);
  }

  void cover_ping(JobContext& ctx, jobs::CoverPing& job) {
    (void)run_race(ctx.race, [&](std::stop_token stop) {
      // The outcome is dropped, so neither a refusal by the relay nor a cancellation is reported.
      return s_.own_mailbox->cover_ping(ctx.db, job.target.relay, job.target.transport,
                                        job.own_mailbox, stop);
    });
  }

  void rotate(JobContext& ctx, jobs::RotateIdentity& job) {
    // At stage 2 a rotation is already under way and the deactivation of the old key is what this
    // job does. Going on from here would prepare another rotation on top of the unfinished one.
    if (registration::rotation_stage(ctx.db) == 2) {
      ctx.report(deactivation_step(ctx, *s_.registration, job.network, job.gateway, job.transport));
      return;
    }
    const std::string prepare_failed = "ротация: подготовка не удалась: ";
    // Asked before anything is prepared or published. The inner value is the text of a refusal,
    // and an empty one lets the rotation go on.
    auto revoked = run_race(ctx.race, [&](std::stop_token stop) {
      return s_.registration->refuse_a_revoked_number(ctx.db, job.gateway, job.transport, stop);
    });
    if (!revoked) return;
    if (*revoked) {
      ctx.report(UiEvent{rotation_failure(prepare_failed + **revoked)});
      return;
    }
    // Runs outside a race and takes no stop token, so a cancellation takes effect at the next
    // raced step at the earliest.
    auto prepared = registration::prepare_rotation(ctx.db, *s_.registration, job.network);
    if (!prepared) {
      ctx.report(UiEvent{rotation_failure(prepare_failed + prepared.error())});
      return;
    }
    // A blank relay skips the publication and the rotation still proceeds. A false answer means
    // cancelled, so the job ends silently before the new record is broadcast.
    if (!base::blank(job.relay) && !publish_for_rotation(ctx, job)) return;

    // The point where the rotation reaches the chain. Up to here the old key has not been touched,
    // which is what the failure text below tells the user.
    auto sent = run_race(ctx.race, [&](std::stop_token stop) {
      return s_.registration->send_rotation_record(ctx.db, job.gateway, job.transport, job.network,
                                                   prepared->handoff, stop);
    });
    if (!sent) return;
    if (!*sent) {
      ctx.report(UiEvent{rotation_failure(
          "ротация: broadcast не удался (старый ключ ещё активен): " + sent->error())});
      return;
    }
    // The tombstone travels with the pending entry instead of being sent now. It goes out only
    // after the new registration is confirmed, so a new transaction that never reaches a block
    // does not leave the old key deactivated.
    auto entry = PendingConfirm::first({ConfirmDoor::Transparent{job.gateway}}, job.transport,
                                       false, (*sent)->txid())
                     .then_tombstone(job.network, std::move(prepared->tombstone_hex));
    // The first check is made at once and its event answers the job; if the transaction is still
    // open, confirm_step queues the later checks itself.
    ctx.report(confirm_step(ctx, *s_.registration, std::move(entry)));
  }

  // The same step that rotate takes at stage 2, but never the start of a new rotation: without one
  // waiting for its deactivation, the event says there is nothing to deactivate.
  void retry_deactivation(JobContext& ctx, jobs::RetryDeactivation& job) {
    ctx.report(deactivation_step(ctx, *s_.registration, job.network, job.gateway, job.transport));
  }

 private:
  // The common end of stake and dereg, told apart by `action`. Success leaves the failure code
  // empty and carries the txid; a failure puts the readable error in that same field.
  void stake_result(JobContext& ctx, const char* action, std::optional<StakeOutcome> outcome) {
    if (!outcome) return;
    if (*outcome) {
      ctx.report(UiEvent{events::RelayStakeResult{action, "", (*outcome)->txid, true}});
      return;
    }
    const relay_wizard::RelayWizardError& error = outcome->error();
    ctx.report(UiEvent{events::RelayStakeResult{
        action, std::string(relay_stake_failure_code(error.kind)), display(error), false}});
  }

  // The new identity's bundle, the device list and the prekey generation, whose outcomes do
  // not stop the rotation, then the prekeys of the own mailbox, whose failure is reported.
  // False when a race ended cancelled.
  bool publish_for_rotation(JobContext& ctx, jobs::RotateIdentity& job) {
    // The condition tests the outer layer only, so a relay's refusal counts as done and just a
    // cancelled race ends the publication.
    if (!run_race(ctx.race, [&](std::stop_token stop) {
          return s_.registration->publish_open_bundle(ctx.db, job.relay, job.transport, stop);
        }))
      return false;
    if (!run_race(ctx.race, [&](std::stop_token stop) {
          return s_.devices->publish_device_list(ctx.db, job.relay, job.transport, stop);
        }))
      return false;
    (void)registration::rotation_prekey_generation(ctx.db);
    const std::string mailbox = messenger_store::get_text(ctx.db, messenger_store::kOwnMailboxKey);
    // Without an own mailbox there is nowhere to publish prekeys; that counts as done, not as
    // cancelled.
    if (mailbox.empty()) return true;
    auto published = run_race(ctx.race, [&](std::stop_token stop) {
      return s_.own_mailbox->publish_prekeys(ctx.db, job.relay, job.transport, mailbox, stop);
    });
    if (!published) return false;
    (void)report_bundle_publish(ctx.db, mailbox, *published, &registration::prekey_publish_error_ru,
                                ctx.events);
    return true;
  }

  AccountArmServices s_;
};

}  // namespace

// Fills the table entries whose services are present and leaves the others as they were. Each
// installed arm shares `owner`, which keeps the services alive as long as the table holds an arm.
void add_account_arms(JobArms& table, const AccountArmServices& services) {
  auto owner = std::make_shared<AccountArms>(services);
  if (services.chain) {
    arms::install<jobs::PaymentBalance>(table, owner, &AccountArms::balance);
    arms::install<jobs::RegistrationHistory>(table, owner, &AccountArms::registration_history);
    arms::install<jobs::PaymentHistory>(table, owner, &AccountArms::payment_history);
    arms::install<jobs::NetworkRelays>(table, owner, &AccountArms::relays);
  }
  if (services.stakes) {
    arms::install<jobs::RelayStake>(table, owner, &AccountArms::stake);
    arms::install<jobs::RelayDereg>(table, owner, &AccountArms::dereg);
  }
  if (services.devices)
    arms::install<jobs::PublishDeviceList>(table, owner, &AccountArms::publish_device_list);
  if (services.own_mailbox) arms::install<jobs::CoverPing>(table, owner, &AccountArms::cover_ping);
  if (services.registration) {
    arms::install<jobs::RetryDeactivation>(table, owner, &AccountArms::retry_deactivation);
    // rotate also calls the device and mailbox services through publish_for_rotation, so it needs
    // all three; the retry of a deactivation gets by with the registration alone.
    if (services.devices && services.own_mailbox)
      arms::install<jobs::RotateIdentity>(table, owner, &AccountArms::rotate);
  }
}

}  // namespace messenger_app::runtime
