// The relay section's rules that do not touch the page: amounts and shortened ids, the setup
// guide's steps, when the stake may be sent or the relay deregistered, where back leads, and
// the texts of a stake event with the advice for a refusal. DOM-free; `t` translates.

import { coreText } from "../i18n/coreTexts.js";
import { relayStatusText } from "../settings/network.js";
import { formatAtoms } from "../wallet/model.js";

export const SETUP_STEPS = 13;
export const QUOTE_FROM_STEP = 11;

const text = (v) => (typeof v === "string" ? v : "");

// Relay amounts: 8 decimals, zeros kept, in XTAV.
export const xtav = (atoms, language) => `${formatAtoms(atoms, 8, language, { keepZeros: true })} XTAV`;

// The first `head` characters, "…" and the last `tail` of a text longer than `limit`.
const shorten = (value, limit, head, tail) => {
  const v = text(value);
  return v.length > limit ? `${v.slice(0, head)}…${v.slice(-tail)}` : v;
};
export const shortRelayId = (id) => shorten(id, 18, 10, 6);
export const shortAddress = (address) => shorten(address, 20, 12, 6);

export const clampStep = (n) => Math.min(SETUP_STEPS, Math.max(1, Number.isInteger(Number(n)) ? Number(n) : 1));
export const stepKeys = (n) => ({ title: `ui.relay.step${n}T`, body: `ui.relay.step${n}B` });

export const deregistering = (status) => text(status?.on_chain?.status).toUpperCase() === "DEREGISTERING";

// The stake may be sent (and the quote page continued) with an estimate that is enough, not yet
// staked and not waiting for an epoch boundary.
export const stakeAllowed = (estimate) =>
  Boolean(estimate) && estimate.already_staked !== true && estimate.enough === true && estimate.wait_for_boundary !== true;

// Deregistration needs an on-chain record that is not already being deregistered.
export const deregAllowed = (status) => Boolean(status?.on_chain) && !deregistering(status);

export const RELAY_BACK = Object.freeze({
  setup: "overview", operation: "overview", rewards: "overview", result: "overview", exit: "overview", unbond: "overview",
  quote: "setup", auth: "quote", epochs: "rewards", overview: "wallet",
});

const C = (tone, action, copy) => Object.freeze({ tone, action, copy });

// The advice for a refused stake event, by its code.
export const STAKE_CAUSES = Object.freeze({
  "no-binding": C("warning", "bind", "noBinding"),
  "bad-binding": C("danger", "bind", "badBinding"),
  "no-gateway": C("warning", "gateway", "noGateway"),
  "min-stake-unknown": C("warning", null, "minStakeUnknown"),
  "insufficient-funds": C("warning", "top-up", "insufficientFunds"),
  "already-staked": C("warning", null, "alreadyStaked"),
  "nothing-to-dereg": C("warning", null, "nothingToDereg"),
  "bad-network": C("danger", null, "badNetwork"),
  "gateway-error": C("danger", "retry", "gatewayError"),
  "tx-error": C("danger", "retry", "txError"),
  "package-refused": C("danger", null, "packageRefused"),
  "epoch-boundary-near": C("warning", null, "epochBoundaryNear"),
  "epoch-length-unknown": C("warning", null, "epochLengthUnknown"),
});

// {tone, action, text} of a refusal code.
export function stakeCause(code, t) {
  const cause = Object.hasOwn(STAKE_CAUSES, code) ? STAKE_CAUSES[code] : null;
  if (!cause) return { tone: "danger", action: null, text: `${t("ui.relay.stakeCauseUnknown")}: ${code || "—"}` };
  return { tone: cause.tone, action: cause.action, text: t(`ui.relay.stakeCause.${cause.copy}`) };
}

const OPS = Object.freeze({ stake: "ui.relay.stakeEventOpStake", dereg: "ui.relay.stakeEventOpDereg" });

// The overview's line of the latest stake event: {tone, text, cause} (cause for a refusal).
export function stakeEventNotice(event, t) {
  if (!event) return null;
  const op = t(OPS[event.op] ?? "ui.relay.stakeEventOpUnknown");
  switch (event.outcome) {
    case "accepted":
      return { tone: "success", text: t("ui.relay.stakeEventAccepted", { op, txid: event.txid }), cause: null };
    case "refused":
      return {
        tone: "danger", text: t("ui.relay.stakeEventFailed", { op, words: coreText(event.words) || t("ui.relay.stakeEventNoWords") }), cause: stakeCause(event.code, t),
      };
    default:
      return { tone: "warning", text: t("ui.relay.stakeEventUnclear", { op, detail: coreText(event.words) }), cause: null };
  }
}

// The core's words when the gateway names no registration stake: a fixed text in the internal
// names of the gateway's fields, then the display floor and the gateway's note when given.
const STAKE_UNKNOWN = "залог регистрации реле неизвестен:";
const GATEWAY_NOTE = /; пометка шлюза: ([^]*)$/;

// Those words as the page says them: that the gateway does not name the stake, and its note;
// the floor is left out, as it stands in for no stake. Null for any other text.
export function stakeUnknownText(words, t) {
  const core = text(words).trim();
  if (!core.startsWith(STAKE_UNKNOWN)) return null;
  const note = GATEWAY_NOTE.exec(core)?.[1]?.trim() ?? "";
  const unknown = t("ui.relay.theGatewayDoesNotExposeThe");
  return note === "" ? unknown : `${unknown} ${t("ui.relay.gatewayNote", { note })}`;
}

// The own relay's state on the chain as the gateway names it, in the page's words: under way
// out of the registry while it unbonds, else as the network page names a listed relay's.
const chainStatusText = (status, t) =>
  text(status).toUpperCase() === "DEREGISTERING" ? t("ui.relayPhone.deregUnderway") : relayStatusText(status, t);

// The overview's facts: transport, chain record and the status note.
export function relayFacts(status, t) {
  const bound = status?.bound ?? null;
  const endpoint = text(bound?.endpoint);
  const chain = text(status?.on_chain?.status);
  const note = text(status?.note);
  const stakeUnknown = stakeUnknownText(note, t);
  return {
    transport: endpoint || (bound ? t("ui.relay.endpointBound") : t("ui.relayPhone.noEndpoint")),
    chain: chainStatusText(chain, t) || (status?.on_chain ? t("ui.relay.registered") : t("ui.relayPhone.noRecord")),
    note: stakeUnknown === null ? coreText(note) : `${t("ui.relay.stakeQuoteUnavailable")} ${stakeUnknown}`,
  };
}

// The epoch-boundary card's values, or null when the estimate does not ask to wait.
export function epochBoundary(estimate) {
  const epoch = estimate?.epoch;
  if (estimate?.wait_for_boundary !== true || !epoch || typeof epoch !== "object") return null;
  const boundary = Number.isInteger(epoch.boundary_height) ? epoch.boundary_height : null;
  return { last: boundary === null ? "—" : boundary - 1, left: epoch.blocks_left ?? "—", boundary: boundary ?? "—" };
}
