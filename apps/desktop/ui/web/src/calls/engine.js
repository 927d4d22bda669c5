// The page-wide call engine: one call at a time, incoming only. It reads the call signals that
// polling hands it (offer, answer, ice, end), checks the call policy, rings, and on accepting
// asks for the microphone (and camera), builds the peer connection with the core's ICE servers
// and transport policy, answers the offer and keeps the duration. Every asynchronous step
// captures the generation counter and gives up once a reset advanced it. DOM-free: the peer
// connection constructor, the media capture and the timers are handed in; without a peer
// connection (a web view built without WebRTC) calls are unavailable and every offer is
// refused.

export const TICK_MS = 500;
export const END_REASONS = Object.freeze(["reject", "hangup", "cancel", "disconnect", "media"]);

const isObject = (v) => v !== null && typeof v === "object" && !Array.isArray(v);
const text = (v) => (typeof v === "string" ? v : "");

// A call signal from its JSON text: {cid, call, sdp, video, cand, reason}, or null when the
// text is not a call signal.
export function parseSignal(detail) {
  if (typeof detail !== "string") return null;
  let value;
  try {
    value = JSON.parse(detail);
  } catch {
    return null;
  }
  if (!isObject(value) || value.t !== "call" || typeof value.cid !== "string" || value.cid === "") return null;
  if (!["offer", "answer", "ice", "end"].includes(value.call)) return null;
  return { cid: value.cid, call: value.call, sdp: text(value.sdp), video: value.video === true, cand: text(value.cand), reason: text(value.reason) };
}

// The peer connection configuration of a `get_ice_config` answer.
export function iceConfigOf(answer) {
  const config = isObject(answer) ? answer : {};
  const servers = [];
  for (const url of Array.isArray(config.stun) ? config.stun : []) {
    if (typeof url === "string" && url.trim() !== "") servers.push({ urls: url.trim() });
  }
  for (const turn of Array.isArray(config.turn) ? config.turn : []) {
    if (!isObject(turn) || typeof turn.urls !== "string" || turn.urls.trim() === "") continue;
    servers.push({ urls: turn.urls, username: text(turn.username), credential: text(turn.credential) });
  }
  return { iceServers: servers, iceTransportPolicy: config.force_relay === true ? "relay" : "all" };
}

// Two-digit minutes (modulo 100) and seconds of a duration in milliseconds.
export function durationText(ms) {
  const seconds = Math.max(0, Math.floor(ms / 1000));
  const two = (n) => String(n).padStart(2, "0");
  return `${two(Math.floor(seconds / 60) % 100)}:${two(seconds % 60)}`;
}

const stopStream = (stream) => {
  for (const track of stream?.getTracks?.() ?? []) track.stop();
};

export function createCallEngine({ backend, PeerConnection = null, media = null, timers = globalThis, now = () => Date.now() }) {
  // status: {key} (a dictionary key), {text} (the policy's reason) or {duration} while connected.
  const e = {
    phase: "idle", name: "", video: false, muted: false, cameraOff: false, status: null, chatId: null, callId: null, pending: null,
    offer: null, pc: null, local: null, remote: null, queue: [], generation: 0, config: { iceServers: [], iceTransportPolicy: "all" },
    timer: null, streams: 0,
  };
  const listeners = new Set();
  const changed = () => {
    for (const listener of [...listeners]) listener();
  };

  function send(chatId, callId, call, fields = {}) {
    backend.callSend(chatId, JSON.stringify({ t: "call", cid: callId, call, ...fields })).catch(() => {});
  }

  // Signals go out only while a chat and a call are current.
  function signal(call, fields) {
    if (e.chatId !== null && e.callId !== null) send(e.chatId, e.callId, call, fields);
  }

  function stopTimer() {
    if (e.timer !== null) timers.clearInterval(e.timer);
    e.timer = null;
  }

  function reset() {
    e.generation += 1;
    e.pending = null;
    stopStream(e.local);
    stopStream(e.remote);
    if (e.local || e.remote) e.streams += 1;
    e.local = e.remote = null;
    try {
      e.pc?.close();
    } catch {
      // A connection that cannot close is dropped all the same.
    }
    e.pc = null;
    e.queue = [];
    e.chatId = e.callId = null;
    e.offer = null;
    e.muted = e.cameraOff = false;
    stopTimer();
  }

  function idle(status = null) {
    reset();
    e.phase = "idle";
    e.name = "";
    e.status = status;
    changed();
  }

  function block(chatId, status) {
    reset();
    e.phase = "blocked";
    e.name = chatId;
    e.status = status;
    changed();
  }

  function hangUp(reason, status = null) {
    signal("end", { reason });
    idle(status);
  }

  // {enabled, status}: a failed read counts as disabled.
  async function readPolicy() {
    try {
      const policy = await backend.callPolicy();
      if (isObject(policy) && policy.enabled === true) return { enabled: true };
      const reason = isObject(policy) ? text(policy.reason).trim() : "";
      return { enabled: false, status: reason ? { text: reason } : { key: "calls.unavailable" } };
    } catch {
      return { enabled: false, status: { key: "calls.status.policyUnavailable" } };
    }
  }

  async function onOffer(chatId, sig) {
    if (e.callId !== null || e.pending !== null) return;
    if (!PeerConnection) {
      // Nothing here can answer: the caller hears so at once.
      send(chatId, sig.cid, "end", { reason: "media" });
      block(chatId, { key: "calls.unavailable" });
      return;
    }
    e.pending = { chatId, callId: sig.cid };
    const mine = e.generation;
    const policy = await readPolicy();
    if (mine !== e.generation) return;
    if (!policy.enabled) {
      block(chatId, policy.status);
      return;
    }
    e.pending = null;
    e.chatId = chatId;
    e.callId = sig.cid;
    e.video = sig.video;
    e.offer = { sdp: sig.sdp, video: sig.video };
    e.phase = "incoming";
    e.name = chatId;
    e.status = { key: "calls.status.incoming" };
    changed();
  }

  async function addQueued(pc) {
    const queued = e.queue;
    e.queue = [];
    for (const candidate of queued) await pc.addIceCandidate(candidate).catch(() => {});
  }

  async function onAnswer(sig) {
    const pc = e.pc;
    if (sig.cid !== e.callId || !pc) return;
    await pc.setRemoteDescription({ type: "answer", sdp: sig.sdp }).catch(() => {});
    if (pc === e.pc) await addQueued(pc);
  }

  async function onIce(chatId, sig) {
    const pending = e.pending !== null && e.pending.callId === sig.cid && e.pending.chatId === chatId;
    if (!pending && (e.callId === null || sig.cid !== e.callId)) return;
    let candidate;
    try {
      candidate = JSON.parse(sig.cand);
    } catch {
      return;
    }
    if (!isObject(candidate)) return;
    if (e.pc && e.pc.remoteDescription) await e.pc.addIceCandidate(candidate).catch(() => {});
    else e.queue.push(candidate);
  }

  function onEnd(chatId, sig) {
    const pending = e.pending !== null && e.pending.callId === sig.cid && e.pending.chatId === chatId;
    if (pending || (e.callId !== null && sig.cid === e.callId)) idle();
  }

  function startTimer() {
    stopTimer();
    const started = now();
    e.status = { duration: durationText(0) };
    e.timer = timers.setInterval(() => {
      e.status = { duration: durationText(now() - started) };
      changed();
    }, TICK_MS);
  }

  function connect(pc, mine) {
    pc.onicecandidate = (event) => {
      if (mine !== e.generation || !event?.candidate) return;
      const c = event.candidate;
      signal("ice", { cand: JSON.stringify(typeof c.toJSON === "function" ? c.toJSON() : c) });
    };
    pc.ontrack = (event) => {
      if (mine !== e.generation) return;
      const stream = event?.streams?.[0] ?? null;
      if (stream && stream !== e.remote) {
        e.remote = stream;
        e.streams += 1;
        changed();
      }
    };
    pc.onconnectionstatechange = () => {
      if (mine !== e.generation) return;
      const state = pc.connectionState;
      if (state === "connected") {
        e.phase = "active";
        startTimer();
        changed();
      } else if (state === "failed" || state === "disconnected" || state === "closed") {
        hangUp("disconnect");
      }
    };
  }

  async function accept() {
    if (e.phase !== "incoming" || !e.offer) return;
    const mine = e.generation;
    const offer = e.offer;
    e.phase = "active";
    e.status = { key: "calls.status.connecting" };
    changed();
    const policy = await readPolicy();
    if (mine !== e.generation) return;
    if (!policy.enabled) {
      block(e.chatId, policy.status);
      return;
    }
    let ice;
    try {
      ice = await backend.getIceConfig();
    } catch {
      // Without the servers the call could leave the relay-only route of the profile.
      if (mine === e.generation) hangUp("media");
      return;
    }
    if (mine !== e.generation) return;
    e.config = iceConfigOf(ice);
    let stream;
    try {
      if (!media) throw new Error("no media capture");
      stream = await media.getUserMedia({ audio: true, video: offer.video });
    } catch {
      if (mine === e.generation) hangUp("media", { key: "calls.status.noAccess" });
      return;
    }
    if (mine !== e.generation) {
      stopStream(stream);
      return;
    }
    e.local = stream;
    e.streams += 1;
    let pc;
    try {
      pc = new PeerConnection(e.config);
    } catch {
      hangUp("media");
      return;
    }
    e.pc = pc;
    connect(pc, mine);
    for (const track of stream.getTracks()) pc.addTrack(track, stream);
    try {
      await pc.setRemoteDescription({ type: "offer", sdp: offer.sdp });
      if (mine !== e.generation) return;
      await addQueued(pc);
      const answer = await pc.createAnswer();
      if (mine !== e.generation) return;
      await pc.setLocalDescription(answer);
      if (mine !== e.generation) return;
      signal("answer", { sdp: answer.sdp });
    } catch {
      if (mine === e.generation) hangUp("media");
    }
  }

  function setTracks(kind, enabled) {
    for (const track of e.local?.getTracks?.() ?? []) if (track.kind === kind) track.enabled = enabled;
  }

  return {
    // The state the calls page reads.
    snapshot: () => ({
      phase: e.phase, name: e.name, video: e.video, muted: e.muted, cameraOff: e.cameraOff, status: e.status,
      local: e.local, remote: e.remote, streams: e.streams, config: e.config, available: PeerConnection !== null,
    }),
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    // One polled signal of a chat; answers once it is handled.
    async receive(chatId, detail) {
      const sig = parseSignal(detail);
      if (!sig) return;
      if (sig.call === "offer") await onOffer(chatId, sig);
      else if (sig.call === "answer") await onAnswer(sig);
      else if (sig.call === "ice") await onIce(chatId, sig);
      else onEnd(chatId, sig);
    },
    accept,
    decline() {
      if (e.phase !== "incoming") return;
      hangUp("reject");
    },
    hangUp: (reason = "hangup") => hangUp(END_REASONS.includes(reason) ? reason : "hangup"),
    toggleMute() {
      e.muted = !e.muted;
      setTracks("audio", !e.muted);
      changed();
    },
    toggleCamera() {
      e.cameraOff = !e.cameraOff;
      setTracks("video", !e.cameraOff);
      changed();
    },
    // The frame's reset: on a hidden or unloaded page, a lock and a profile switch.
    reset: () => idle(),
  };
}
