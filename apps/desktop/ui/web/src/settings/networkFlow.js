// The network settings page's state and its moves: loading, the one Save of relay and gateways
// with a queued relay change followed to its end, the LAN registry and the relay-list sync, the
// relays the core knows and the personal-relay invitation. DOM-free: `sleep` is the page's
// timer; tests drive it over a stubbed backend.

import { errorText } from "../frame/model.js";
import { coreText } from "../i18n/coreTexts.js";
import { chainNote, gatewayChanged, lanFieldsFrom, networkError, syncResult } from "./network.js";

export const PENDING_POLL_MS = 1500;
// The core's refusal of a new registry root key without the vault password.
export const ROOT_REPIN_NEEDS_PASSWORD = "смена привязанного Foundation Root требует повторной аутентификации";

const text = (v) => (typeof v === "string" ? v : "");

// `network` is the profile's network name, sent with the gateway and a registry without one.
export function createNetworkFlow({ backend, t, roomKind = "main", network = "", onChange = () => {}, sleep = (ms) => new Promise((r) => setTimeout(r, ms)) }) {
  const ghost = roomKind === "ghost";
  const s = {
    load: "loading", error: "",
    relay: { url: "", useProxy: false, socks5: "", onionOnly: false }, gateway: { url: "", backup: "" }, loadedGateway: { url: "", backup: "" },
    settings: null, health: null,
    save: { busy: false, pending: false, relaySaved: false, relayError: "", gatewaySaved: false, gatewayError: "", partial: false },
    lan: {
      fields: { registry_url: "", root_pubkey_hex: "", network: "", ca_path: "" }, source: "none", note: "", busy: false, error: "",
      password: "", needsPassword: false,
    },
    sync: { busy: false, result: null }, lastSync: { status: null, error: "", loaded: false },
    relays: { busy: false, list: null, error: "" },
    invite: { text: "", busy: false, result: null },
  };
  let operation = 0;
  let alive = true;
  const changed = () => alive && onChange(s);
  const errorOf = (error) => networkError(error, t);

  // The form's values from an answer of `relay_settings`.
  function fill(answer) {
    s.settings = answer;
    s.relay = {
      url: text(answer?.relay_url), useProxy: ghost || answer?.use_proxy === true, socks5: text(answer?.socks5_url),
      onionOnly: ghost || answer?.proxy_required === true,
    };
    s.gateway = { url: text(answer?.gateway_url), backup: text(answer?.gateway_backup_url) };
    s.loadedGateway = { ...s.gateway };
  }

  async function readLastSync() {
    try {
      s.lastSync = { status: await backend.lanStatus(), error: "", loaded: true };
    } catch (error) {
      s.lastSync = { status: null, error: errorOf(error), loaded: true };
    }
  }

  async function readHealth() {
    s.health = await backend.relayHealth().catch(() => null);
  }

  async function readChainNote() {
    const chain = s.lan.fields.network.trim();
    s.lan.note = chain ? chainNote(await backend.lanChainNote(chain).catch(() => null), t) : "";
  }

  async function load() {
    s.load = "loading";
    changed();
    try {
      fill(await backend.relaySettings());
    } catch (error) {
      s.load = "error";
      s.error = errorOf(error);
      return changed();
    }
    const stored = await backend.lanGetConfig().catch(() => null);
    const suggested = text(stored?.registry_url).trim() ? null : await backend.lanSuggestedAnchors().catch(() => null);
    Object.assign(s.lan, lanFieldsFrom(stored, suggested));
    await readChainNote();
    await Promise.all([readLastSync(), readHealth()]);
    s.load = "ready";
    changed();
  }

  // Typing in a field: relay fields clear the relay's saved mark, gateway fields the gateway's.
  function edit(part, field, value) {
    if (s.save.busy) return;
    if (part === "relay" && field in s.relay) {
      if (ghost && (field === "useProxy" || field === "onionOnly")) return;
      s.relay[field] = value;
      s.save.relaySaved = false;
    } else if (part === "gateway" && field in s.gateway) {
      s.gateway[field] = value;
      s.save.gatewaySaved = false;
    } else if (part === "lan" && field in s.lan.fields) {
      s.lan.fields[field] = value;
    } else if (part === "lan" && field === "password") {
      s.lan.password = value;
    } else if (part === "invite") {
      s.invite.text = value;
    }
  }

  // Writes the relay part; answers {ok, answer} or {ok: false, reason}.
  async function writeRelay(typed) {
    try {
      await backend.setRelaySettings(typed.url.trim(), typed.useProxy, typed.socks5.trim(), typed.onionOnly);
      return { ok: true, answer: await backend.relaySettings() };
    } catch (error) {
      return { ok: false, reason: errorOf(error) };
    }
  }

  async function writeGateway(typed) {
    try {
      await backend.setGateway(typed.url.trim(), network, typed.backup.trim());
      return { ok: true, written: typed.url.trim() !== "", answer: await backend.relaySettings() };
    } catch (error) {
      return { ok: false, reason: errorOf(error) };
    }
  }

  // Follows a queued relay change until it is gone; null when the save was superseded or the
  // page closed meanwhile.
  async function followQueued(mine, answer) {
    let latest = answer;
    while (latest?.pending_change) {
      s.save.pending = true;
      changed();
      await sleep(PENDING_POLL_MS);
      if (!alive || mine !== operation) return null;
      try {
        latest = await backend.relaySettings();
      } catch (error) {
        s.save.pending = false;
        return { failed: errorOf(error) };
      }
      if (!alive || mine !== operation) return null;
    }
    s.save.pending = false;
    const failure = coreText(text(latest?.change_failure));
    return failure ? { answer: latest, failed: failure } : { answer: latest };
  }

  // The one Save of the desktop page: the relay, the gateways when they changed (main rooms),
  // then the queued relay change.
  async function save() {
    if (s.save.busy) return;
    const mine = ++operation;
    const typedRelay = { ...s.relay };
    const typedGateway = { ...s.gateway };
    s.save = { busy: true, pending: false, relaySaved: false, relayError: "", gatewaySaved: false, gatewayError: "", partial: false };
    changed();
    let relay = await writeRelay(typedRelay);
    const gateway = !ghost && gatewayChanged(typedGateway, s.loadedGateway) ? await writeGateway(typedGateway) : null;
    let latest = gateway?.answer ?? relay.answer ?? null;
    if (relay.ok) {
      const followed = await followQueued(mine, gateway?.answer ?? relay.answer);
      if (followed === null) return;
      if (followed.answer) latest = followed.answer;
      if (followed.failed) relay = { ok: false, reason: followed.failed };
    }
    if (!alive || mine !== operation) return;
    if (latest) fill(latest);
    s.save.busy = false;
    if (relay.ok) {
      s.save.relaySaved = true;
      readHealth().then(changed);
    } else {
      s.save.relayError = t("ui.settingsPage.networkRelayFailed", { reason: relay.reason });
      s.relay = typedRelay;
    }
    if (gateway?.ok && gateway.written) s.save.gatewaySaved = true;
    if (gateway && !gateway.ok) {
      s.save.gatewayError = t("ui.settingsPage.networkGatewayFailed", { reason: gateway.reason });
      s.gateway = typedGateway;
    }
    s.save.partial = (relay.ok && gateway?.ok === false) || (!relay.ok && gateway?.ok === true);
    changed();
  }

  // Saves the registry (the profile's network when the field is blank), then syncs. A new root
  // key for a registry whose key is pinned needs the vault password: the core says so, and the
  // field for it shows until the key is saved.
  async function saveRegistry() {
    if (s.lan.busy || s.sync.busy) return;
    const f = s.lan.fields;
    const password = s.lan.password;
    Object.assign(s.lan, { busy: true, error: "", password: "" });
    changed();
    try {
      await backend.lanConfigure(f.registry_url.trim(), f.root_pubkey_hex.trim(), f.ca_path.trim(), f.network.trim() || network, password === "" ? null : password);
      Object.assign(s.lan, { source: "profile", busy: false, needsPassword: false });
      await readChainNote();
      await sync();
    } catch (error) {
      s.lan.busy = false;
      if (errorText(error) === ROOT_REPIN_NEEDS_PASSWORD) s.lan.needsPassword = true;
      s.lan.error = `${t("ui.contacts.theCoreRefused")}: ${errorOf(error)}`;
      changed();
    }
  }

  async function sync() {
    if (s.sync.busy) return;
    s.sync = { busy: true, result: null };
    changed();
    let result;
    try {
      const outcome = await backend.lanSync();
      const status = await backend.lanStatus().catch(() => null);
      result = syncResult(text(outcome), status, t);
    } catch (error) {
      result = { ok: false, text: `${t("ui.contacts.theCoreRefused")}: ${errorOf(error)}` };
    }
    await readLastSync();
    s.sync = { busy: false, result };
    changed();
  }

  async function showRelays() {
    if (s.relays.busy) return;
    s.relays = { busy: true, list: s.relays.list, error: "" };
    changed();
    try {
      s.relays = { busy: false, list: await backend.networkRelays(), error: "" };
    } catch (error) {
      s.relays = { busy: false, list: null, error: errorOf(error) };
    }
    changed();
  }

  async function acceptInvite() {
    const invite = s.invite.text.trim();
    if (s.invite.busy || invite === "") return;
    s.invite.busy = true;
    s.invite.result = null;
    changed();
    try {
      await backend.enrollRelay(invite);
      fill(await backend.relaySettings());
      s.invite = { text: "", busy: false, result: { ok: true, text: t("ui.netset.inviteSaved") } };
    } catch {
      s.invite = { ...s.invite, busy: false, result: { ok: false, text: t("ui.netset.inviteRefused") } };
    }
    changed();
  }

  // Before a changed relay address is saved: how many contacts will not hear of the move by
  // themselves (0 where the relay is not part of how contacts reach this identity, or nothing
  // was saved before, or the address is unchanged).
  function untoldOfMove() {
    const saved = text(s.settings?.relay_url).trim();
    const typed = text(s.relay.url).trim();
    const untold = Number(s.settings?.untold_contacts) || 0;
    return saved && typed && typed !== saved ? untold : 0;
  }

  return {
    state: s,
    ghost,
    load,
    edit,
    untoldOfMove,
    save,
    saveRegistry,
    sync,
    showRelays,
    acceptInvite,
    // Leaving the page ends the wait for a queued change; its late answers are dropped.
    destroy() {
      alive = false;
      operation += 1;
    },
  };
}
