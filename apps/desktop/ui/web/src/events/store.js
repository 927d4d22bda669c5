// The event store: what polling learnt, observable by every screen. One per page.

import {
  arrivedRows, multideviceSync, paymentHistory, publishFailure, registrationConfirm, relayStake, sendFailure, toldByArrivedRows,
} from "./fold.js";

// What the events of one poll brought to the chats' histories: the rows that arrived, by chat,
// and whether something came that they do not tell of.
const noArrivals = () => ({ rows: new Map(), told: true });

export function createEventStore() {
  // `arrived`, set at each tick: the rows of that tick's poll by chat id, when they are all its
  // events changed of the histories; null when a history is to be read again.
  const state = {
    tick: 0, sendFail: null, payHistory: null, relayStake: null, publishFail: null, regConfirm: null, multidevice: null, arrived: null,
  };
  let arrivals = noArrivals();
  const listeners = new Set();
  const changed = () => {
    for (const listener of [...listeners]) listener(state);
  };
  return {
    get: () => ({ ...state }),
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    // Applies one non-call event; answers whether a "sync" event reports new messages.
    apply(event, at) {
      if (!toldByArrivedRows(event)) arrivals.told = false;
      switch (event.kind) {
        case "send":
          if (event.ok === false) state.sendFail = sendFailure(event, at);
          break;
        case "pay_history":
          state.payHistory = paymentHistory(event, at);
          break;
        case "relay_stake":
          state.relayStake = relayStake(event, at);
          break;
        case "publish":
          state.publishFail = publishFailure(state.publishFail, event, at);
          break;
        case "reg":
          if (event.chat_id === "confirm") state.regConfirm = registrationConfirm(event, at);
          break;
        case "rows": {
          const rows = arrivedRows(event);
          if (rows) arrivals.rows.set(event.chat_id, [...(arrivals.rows.get(event.chat_id) ?? []), ...rows]);
          break;
        }
        case "sync":
          // A mirror sync that ended, or one refused on a device the account dropped: a new
          // record each time, which the devices screen reads its list again on.
          if (event.chat_id === "multidevice") state.multidevice = multideviceSync(event, at);
          break;
        default:
          break;
      }
      return event.kind === "sync" && event.ok === true && typeof event.count === "number" && event.count > 0;
    },
    ticked() {
      state.arrived = arrivals.told && arrivals.rows.size > 0 ? arrivals.rows : null;
      arrivals = noArrivals();
      state.tick += 1;
      changed();
    },
    // Hides the registration notice until the next confirmation event.
    dismissRegistration() {
      state.regConfirm = null;
      changed();
    },
    // Forgets the stake event before a new stake or deregistration is sent.
    clearRelayStake() {
      state.relayStake = null;
      changed();
    },
    // A profile change ("start", "done", "failed") drops the publish failure; "done" also the
    // send failure.
    profileChanged(phase) {
      state.publishFail = null;
      if (phase === "done") state.sendFail = null;
      changed();
    },
  };
}
