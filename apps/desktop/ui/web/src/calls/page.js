// The calls page: it reads the page-wide call engine and shows the call stage (caller, state,
// duration, controls, the remote video of a video call), or before a call the pre-call checks
// and the device permissions, or why calls are unavailable. A Vazovo identity gets the
// Tavrin-only notice instead. The remote sound plays in one audio element of the page, so
// that it goes on while another section is shown.

import { capabilitiesOf } from "../frame/model.js";
import {
  CHECK_LABELS, pagePhase, permissionOf, PERMISSION_LABELS, PHASE_LABELS, policyError, preflightChecks, statusText, unavailableText,
} from "./checks.js";
import "./calls.css";

// The web view's permission state of a device ("prompt" when it cannot say).
async function permission(name) {
  try {
    return permissionOf((await navigator.permissions.query({ name })).state);
  } catch {
    return "prompt";
  }
}

// Keeps the engine's remote stream in a hidden audio element under `host`.
export function playCallAudio(engine, host, h) {
  const audio = h("audio", { autoplay: true, hidden: true, "data-role": "remote-audio" });
  host.appendChild(audio);
  let playing = null;
  engine.subscribe(() => {
    const { remote } = engine.snapshot();
    if (remote === playing) return;
    playing = remote;
    audio.srcObject = remote;
  });
}

export function createCallsPage({ h, mount, t, i18n, backend, engine, roomKind = "main" }) {
  const allowed = roomKind === "main" && capabilitiesOf(roomKind).calls === true;
  const p = { alive: true, read: { policy: null, error: "", ice: null }, permissions: { microphone: "prompt", camera: "prompt" }, checking: false };
  const stage = h("div", { class: "call-media" });
  const remoteVideo = h("video", { autoplay: true, playsinline: true, muted: true, "data-role": "remote-video" });
  const element = h("div", { class: "calls", "data-section": "calls" });
  let attached = null;

  async function check() {
    if (p.checking) return;
    p.checking = true;
    const [policy, ice, microphone, camera] = await Promise.all([
      backend.callPolicy().then((v) => ({ value: v }), (error) => ({ error: policyError(error, t) })),
      backend.getIceConfig().then((v) => v, () => null),
      permission("microphone"),
      permission("camera"),
    ]);
    p.checking = false;
    if (!p.alive) return;
    p.read = { policy: policy.error ? null : policy.value ?? {}, error: policy.error ?? "", ice };
    p.permissions = { microphone, camera };
    render();
  }

  // A video call shows the remote stream; its sound is the page's audio element's.
  function attach(snapshot) {
    const stream = snapshot.video ? snapshot.remote : null;
    if (attached === stream) return;
    attached = stream;
    remoteVideo.srcObject = stream;
  }

  const button = (action, label, onclick, extra = "") =>
    h("button", { type: "button", class: extra, "data-action": action, onclick }, t(label));

  function callStage(snapshot, phase) {
    const name = snapshot.name || t("chats.contact");
    const status = snapshot.status;
    const controls = [];
    if (phase === "incoming") {
      controls.push(button("accept-call", "calls.accept", () => engine.accept(), "primary"), button("decline-call", "chats.decline", () => engine.decline()));
    } else if (phase === "active") {
      controls.push(button("mute", snapshot.muted ? "ui.calls.unmute" : "ui.calls.mute", () => engine.toggleMute()));
      if (snapshot.video) {
        controls.push(button("camera", snapshot.cameraOff ? "ui.calls.startVideo" : "ui.calls.stopVideo", () => engine.toggleCamera()));
      }
      controls.push(button("hang-up", "calls.hangup", () => engine.hangUp("hangup"), "primary danger"));
    } else {
      controls.push(button("cancel-call", "ui.calls.cancel", () => engine.hangUp("cancel")));
    }
    mount(stage, snapshot.video && remoteVideo);
    return h("section", { class: "card call-stage", "data-role": "call-stage", "data-phase": phase },
      h("span", { class: "icon large", "aria-hidden": "true" }, [...name][0]?.toUpperCase() ?? "•"),
      h("h2", { "data-role": "call-name" }, name),
      !status?.duration && h("p", { class: "note", "data-role": "call-status" }, statusText(status, t)),
      phase === "active" && status?.duration && h("p", { class: "duration", "data-role": "call-duration" }, status.duration),
      stage,
      h("div", { class: "actions", role: "group", "aria-label": t("ui.calls.callControls") }, controls));
  }

  function preflight() {
    const checks = preflightChecks(p.read, t);
    return h("section", { class: "card preflight", "data-role": "preflight" },
      h("h2", {}, t("ui.calls.preCallChecks")),
      checks.length === 0 && h("p", { class: "note" }, t("ui.calls.noChecksToShowYet")),
      h("ul", { class: "checks" }, checks.map((c) => h("li", { "data-check": c.id, "data-state": c.state },
        h("strong", {}, c.label), h("span", { class: `state ${c.state}` }, t(CHECK_LABELS[c.state])), h("p", { class: "note" }, c.detail)))));
  }

  function permissions() {
    const row = (name, label) => h("li", { "data-permission": name, "data-state": p.permissions[name] },
      h("strong", {}, t(label)), h("span", {}, t(PERMISSION_LABELS[p.permissions[name]])));
    return h("section", { class: "card permissions", "data-role": "permissions" },
      h("h2", {}, t("ui.calls.devicePermissions")),
      h("p", { class: "note" }, t("ui.calls.microphoneAndCameraAccessIsRequested")),
      h("ul", { class: "checks" }, row("microphone", "calls.micLabel"), row("camera", "calls.camLabel")));
  }

  function render() {
    if (!p.alive) return;
    if (!allowed) {
      mount(element, h("section", { class: "card", "data-role": "calls-gated" },
        h("small", { class: "note" }, t("onb.identity.tavrinTitle")),
        h("h2", {}, t("ui.calls.callsAreTavrinOnly")),
        h("p", {}, t("ui.calls.vazovoDoesNotPlaceCallsA"))));
      return;
    }
    const snapshot = engine.snapshot();
    const phase = pagePhase(snapshot, p.read);
    attach(snapshot);
    const label = phase === "active" && !snapshot.status?.duration ? "ui.calls.connecting" : PHASE_LABELS[phase];
    const inCall = phase === "incoming" || phase === "active" || phase === "outgoing";
    mount(element,
      h("header", { class: "calls-head" },
        h("h2", {}, t("ui.calls.calls")),
        h("span", { class: `route ${phase === "unavailable" ? "danger" : ""}`, "data-role": "call-route",
          title: phase === "unavailable" ? unavailableText(snapshot, p.read, t) : null }, `${t("ui.app.standardRoute")} · ${t("ui.app.direct")}`),
        h("span", { class: "phase", "data-role": "call-phase", "data-phase": phase }, t(label))),
      h("p", { class: "lead" }, t("ui.calls.encrypted11CallsWithYour")),
      phase === "unavailable" && h("p", { class: "notice warn", role: "status", "data-role": "calls-unavailable" }, unavailableText(snapshot, p.read, t)),
      inCall ? callStage(snapshot, phase) : h("p", { class: "note", "data-role": "no-call" }, t("ui.calls.noActiveCall")),
      !inCall && preflight(),
      !inCall && permissions(),
      !inCall && h("button", { type: "button", "data-action": "re-check", onclick: check }, t("ui.calls.reCheck")));
  }

  const unsubscribe = engine.subscribe(render);
  const onLanguage = i18n.subscribe(render);
  render();
  if (allowed) check();

  return {
    element,
    destroy() {
      p.alive = false;
      unsubscribe();
      onLanguage();
      remoteVideo.srcObject = null;
    },
  };
}
