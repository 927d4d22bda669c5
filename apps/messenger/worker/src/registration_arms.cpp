/*
 * Runs the worker jobs that prepare, pay for, confirm, resume and look up identity registrations.
 * Network steps go through run_race, whose outer empty result means cancelled and ends the job
 * with no further report, while the inner result carries the service's own success or error. A
 * paid registration becomes a PendingConfirm handed to confirm_step; a resumed one is rebuilt from
 * its stored record and joins the worker's pending list. Outcomes reach the UI as events, and the
 * jobs share one object that holds just the services.
 */
#include "messenger_app/worker/registration_arms.h"

#include <algorithm>
#include <utility>

#include "arm_support.h"
#include "base/utf8.h"
#include "messenger_app/registration/commitment_hits.h"
#include "messenger_app/registration/rotation_prepare.h"
#include "messenger_app/registration/rotation_state.h"
#include "messenger_app/worker/confirm_step.h"

namespace messenger_app::runtime {

namespace {

// Shapes a negative answer as a confirmation event: unconfirmed, height 0 and no wait. The flag
// passes straight into private_layer, so false marks the open layer.
events::RegistrationConfirm refusal(std::string text, bool not_default_compartment) {
  return events::RegistrationConfirm{.text = std::move(text),
                                     .wait = std::nullopt,
                                     .height = 0,
                                     .private_layer = not_default_compartment,
                                     .confirmed = false};
}

class RegistrationArms {
 public:
  explicit RegistrationArms(RegistrationArmServices services) : s_(std::move(services)) {}

  // Prepares a record for the person to broadcast from their own wallet, so nothing is paid here
  // and no live price is supplied. For the open layer with a relay given, the key bundle and then
  // the device list are uploaded too.
  void publish_layer(JobContext& ctx, jobs::PublishRegistrationLayer& job) {
    const bool a = job.not_default_compartment;
    auto prepared = s_.registration->prepare_layer_with_price(ctx.db, a, job.network, std::nullopt);
    if (!prepared) {
      ctx.report(UiEvent{events::RegistrationStep{"", "", prepared.error(), 0, a, false}});
      return;
    }
    std::string detail =
        prepared->label + " — hand the OP_RETURN + fee to your wallet to broadcast";
    // The private layer skips these uploads, and so does an open one whose relay is blank.
    if (!a && !base::blank(job.relay)) {
      auto bundle = run_race(ctx.race, [&](std::stop_token stop) {
        return s_.registration->publish_open_bundle(ctx.db, job.relay, job.transport, stop);
      });
      if (!bundle) return;
      // A failed upload only changes the wording: the prepared record is still reported as a
      // success, and the device list is still attempted.
      if (*bundle)
        detail += " · bundle published (" + bundle_hash_note(**bundle) + "…)";
      else
        detail += " · bundle publish failed: " + bundle->error();
      if (!publish_device_list(ctx, job.relay, job.transport)) return;
    }
    ctx.report(UiEvent{events::RegistrationStep{prepared->record_op_return_hex,
                                                prepared->expected_commitment_hex, detail,
                                                prepared->price_atoms, a, true}});
  }

  // Starts a new check for a txid the person supplies. The usual door carries all the gateways of
  // the job; the ghost compartment uses a shielded door on the first one, so an empty list must be
  // refused before front() is called.
  void confirm_again(JobContext& ctx, jobs::RegistrationConfirmAgain& job) {
    const bool a = job.not_default_compartment;
    ConfirmDoor door{ConfirmDoor::Failover{job.gateways}};
    if (job.ghost_compartment) {
      if (job.gateways.empty()) {
        ctx.report(UiEvent{refusal(std::string(kNoGatewaysConfigured), a)});
        return;
      }
      door = ConfirmDoor{ConfirmDoor::Shielded{job.gateways.front()}};
    }
    auto entry = PendingConfirm::first(std::move(door), job.transport, a, job.txid);
    // A rotation concerns the open layer, so its tombstone is attached to that kind of entry
    // alone, to travel with the confirmation.
    if (!a && !job.ghost_compartment) {
      if (auto tombstone = registration::in_flight_rotation_tombstone_hex(ctx.db))
        entry = std::move(entry).then_tombstone(job.network, std::move(*tombstone));
    }
    ctx.report(confirm_step(ctx, *s_.registration, std::move(entry)));
  }

  // Rebuilds the in-memory list from the stored records, then tells the person about a rotation
  // left part way. Running it twice adds nothing twice, because a txid already in the list is
  // skipped.
  void resume(JobContext& ctx, jobs::ResumeRegistrationConfirms& job) {
    for (PendingConfirmRecord& record : pending_confirm_records(ctx.db)) {
      const bool pending = std::ranges::any_of(
          ctx.pending_confirms, [&](const PendingConfirm& e) { return e.txid == record.txid; });
      if (pending) continue;
      auto door = ConfirmDoor::from_record(record.door, record.bases);
      // A record with an unknown door or layer is passed over but stays in the store.
      if (!door || (record.layer != "open" && record.layer != "private")) continue;
      auto entry = PendingConfirm::first(std::move(*door), job.transport, record.layer == "private",
                                         std::move(record.txid));
      // The stored attempt count is carried on, although the entry itself is due at once.
      entry.attempts = record.attempts;
      if (record.tombstone) {
        entry = std::move(entry).then_tombstone(std::move(record.tombstone->network),
                                                std::move(record.tombstone->tomb_hex));
      }
      ctx.pending_confirms.push_back(std::move(entry));
    }
    // Stages 2 and 3 produce a notice; other stages are silent. The notice for stage 2 also
    // carries the height of the open registration, or 0 if there is none confirmed.
    switch (registration::rotation_stage(ctx.db)) {
      case 2: {
        auto notice = refusal(std::string(registration::kRotationStageTwoRefusal), false);
        notice.height = new_registration_height(ctx.db);
        ctx.report(UiEvent{std::move(notice)});
        break;
      }
      case 3:
        ctx.report(UiEvent{refusal(std::string(kRotationStageThreeNotice), false)});
        break;
      default:
        break;
    }
  }

  // The order matters: the revocation check, price and preparation come before the payment, so a
  // refusal or cancellation there ends the job with nothing paid. Uploads also precede the
  // payment, but their failure does not stop it. The confirmation check comes last because it
  // needs the txid.
  void register_identity(JobContext& ctx, jobs::RegistrationRegister& job) {
    const bool a = job.not_default_compartment;
    const bool b = job.ghost_compartment;
    if (!a) {
      auto revoked = run_race(ctx.race, [&](std::stop_token stop) {
        return s_.registration->refuse_a_revoked_number(ctx.db, job.gateway, job.transport, stop);
      });
      if (!revoked) return;
      // Here an inner value is the bad case: it holds the text of the refusal, and an empty one
      // lets the registration go on.
      if (*revoked) {
        ctx.report(UiEvent{refusal(std::move(**revoked), a)});
        return;
      }
    }
    auto price = run_race(ctx.race, [&](std::stop_token stop) {
      return s_.registration->live_reg_price_atoms(job.gateway, job.transport, a, b, stop);
    });
    if (!price) return;
    if (!*price) {
      ctx.report(UiEvent{refusal(price->error(), a)});
      return;
    }
    // The price just read is passed in, unlike in publish_layer, so the record is prepared for the
    // amount the gateway asks now.
    auto prepared = s_.registration->prepare_layer_with_price(ctx.db, a, job.network, **price);
    if (!prepared) {
      ctx.report(UiEvent{refusal("prepare failed: " + prepared.error(), a)});
      return;
    }
    if (!a && !base::blank(job.relay)) {
      auto bundle = run_race(ctx.race, [&](std::stop_token stop) {
        return s_.registration->publish_open_bundle(ctx.db, job.relay, job.transport, stop);
      });
      // Only cancellation is tested: an upload error in the bundle is neither reported nor a
      // reason to stop.
      if (!bundle || !publish_device_list(ctx, job.relay, job.transport)) return;
    }
    // The private record names its request card, which a look-up of the record (by the name
    // or the wallet address) fetches from the relay to reach the request mailbox: the card goes
    // there before the record is paid for. A failed upload leaves the registration to go on, as
    // a failed bundle upload does.
    if (a && !b && !base::blank(job.relay)) {
      auto card = run_race(ctx.race, [&](std::stop_token stop) {
        return s_.registration->publish_request_card(ctx.db, job.relay, job.transport, stop);
      });
      if (!card) return;
    }
    auto txid = run_race(ctx.race, [&](std::stop_token stop) {
      // The v3 path takes just the memo from the preparation, the ordinary path the whole of it.
      if (b) {
        return s_.registration->pay_and_broadcast_v3(ctx.db, job.gateway, job.transport,
                                                     job.network, prepared->memo_hex, stop);
      }
      return s_.registration->pay_and_broadcast(ctx.db, job.gateway, job.transport, job.network,
                                                *prepared, stop);
    });
    if (!txid) return;
    if (!*txid) {
      ctx.report(UiEvent{refusal("pay/broadcast failed: " + txid->error(), a)});
      return;
    }
    // The door has to match the payment path: a v3 payment is checked through the shielded door,
    // the other through the transparent one, both at the gateway that took the payment.
    ConfirmDoor door = b ? ConfirmDoor{ConfirmDoor::Shielded{job.gateway}}
                         : ConfirmDoor{ConfirmDoor::Transparent{job.gateway}};
    ctx.report(confirm_step(
        ctx, *s_.registration,
        PendingConfirm::first(std::move(door), job.transport, a, std::move(txid)->value())));
  }

  // The ok flag means the look-up was answered, not that anything was proven. Three hits with one
  // verified at height 120 give count 3 and "3 hint(s); verified one at height 120"; no hits at
  // all still give ok, with count 0.
  void resolve(JobContext& ctx, jobs::RegistrationResolve& job) {
    events::RegistrationLookup lookup;
    if (job.by_commitment) {
      auto found = run_race(ctx.race, [&](std::stop_token stop) {
        return s_.chain->resolve_by_commitment(job.gateway, job.transport, job.key, stop);
      });
      if (!found) return;
      if (!*found) {
        lookup.text = found->error();
      } else {
        const std::string n = std::to_string((*found)->hits.size());
        lookup.count = (*found)->hits.size();
        lookup.ok = true;
        if (const auto& confirmed = (*found)->confirmed) {
          lookup.confirmed_height = confirmed->height;
          lookup.text = n + " hint(s); verified one at height " + std::to_string(confirmed->height);
        } else {
          lookup.text = n + " hint(s); none verified";
        }
      }
    } else {
      auto hits = run_race(ctx.race, [&](std::stop_token stop) {
        return s_.chain->resolve_by_address(job.gateway, job.transport, job.key, stop);
      });
      if (!hits) return;
      if (!*hits) {
        lookup.text = hits->error();
      } else {
        lookup.count = (*hits)->size();
        lookup.ok = true;
        lookup.text = std::to_string((*hits)->size()) +
                      " registration(s) from this address (verify each before trusting)";
      }
    }
    ctx.report(UiEvent{std::move(lookup)});
  }

 private:
  // The device list follows a published bundle; its outcome is not reported. False when the
  // race ended cancelled.
  bool publish_device_list(JobContext& ctx, std::string_view relay,
                           const TransportConfig& transport) {
    return run_race(ctx.race,
                    [&](std::stop_token stop) {
                      return s_.devices->publish_device_list(ctx.db, relay, transport, stop);
                    })
        .has_value();
  }

  RegistrationArmServices s_;
};

}  // namespace

// Shortens a hash to its first 12 bytes for display. Byte 12 is the first one cut off: if its top
// two bits are 10, as in 0xA9, it continues a UTF-8 character and cutting there would split it, so
// the text is returned whole. A 64-digit hex hash gives its first 12 digits.
std::string bundle_hash_note(std::string_view hash) {
  if (hash.size() <= 12 || (uint8_t(hash[12]) & 0xC0) == 0x80) return std::string(hash);
  return std::string(hash.substr(0, 12));
}

// Looking up needs the chain service alone, so it is installed even when the others are absent.
// The remaining jobs need all three services and are left out of the table together if one is
// missing, which is why the methods use the pointers without checking them.
void add_registration_arms(JobArms& table, const RegistrationArmServices& services) {
  auto owner = std::make_shared<RegistrationArms>(services);
  if (services.chain)
    arms::install<jobs::RegistrationResolve>(table, owner, &RegistrationArms::resolve);
  if (!services.registration || !services.chain || !services.devices) return;
  arms::install<jobs::PublishRegistrationLayer>(table, owner, &RegistrationArms::publish_layer);
  arms::install<jobs::RegistrationConfirmAgain>(table, owner, &RegistrationArms::confirm_again);
  arms::install<jobs::ResumeRegistrationConfirms>(table, owner, &RegistrationArms::resume);
  arms::install<jobs::RegistrationRegister>(table, owner, &RegistrationArms::register_identity);
}

}  // namespace messenger_app::runtime
