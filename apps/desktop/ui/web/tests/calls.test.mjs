import assert from "node:assert/strict";
import { test } from "node:test";

import { OUTSIDE_SHELL } from "../src/backend/adapter.js";
import { pagePhase, policyError, preflightChecks, unavailableText } from "../src/calls/checks.js";
import { createCallEngine, durationText, iceConfigOf, parseSignal } from "../src/calls/engine.js";
import { createTranslator } from "../src/i18n/translate.js";
import { deferred, dictionaries, settle } from "./support.mjs";

const t = createTranslator(dictionaries()).translate;
const sig = (call, fields = {}, cid = "k1") => JSON.stringify({ t: "call", cid, call, ...fields });

// A peer connection that records what the engine does with it.
class FakePeer {
  static made = [];
  constructor(config) {
    this.config = config;
    this.tracks = [];
    this.added = [];
    this.remoteDescription = null;
    this.local = null;
    this.closed = false;
    this.failRemote = false;
    FakePeer.made.push(this);
  }
  addTrack(track) {
    this.tracks.push(track.kind);
  }
  async setRemoteDescription(description) {
    if (this.failRemote) throw new Error("bad sdp");
    this.remoteDescription = description;
  }
  async addIceCandidate(candidate) {
    this.added.push(candidate);
  }
  async createAnswer() {
    return { type: "answer", sdp: "v=0 answer" };
  }
  async setLocalDescription(description) {
    this.local = description;
  }
  close() {
    this.closed = true;
  }
  state(value) {
    this.connectionState = value;
    this.onconnectionstatechange();
  }
}

const fakeTrack = (kind) => ({ kind, enabled: true, stopped: false, stop() { this.stopped = true; } });
const fakeStream = (video) => {
  const tracks = [fakeTrack("audio"), ...(video ? [fakeTrack("video")] : [])];
  return { tracks, getTracks: () => tracks };
};

function rig({ policy = async () => ({ enabled: true, reason: "" }), ice = async () => ({ stun: [" stun:a "], turn: [], force_relay: false }), peer = FakePeer, media } = {}) {
  FakePeer.made = [];
  const sent = [];
  const intervals = new Map();
  let clock = 1000;
  const streams = [];
  const backend = {
    callPolicy: policy, getIceConfig: ice,
    callSend: async (chatId, payload) => sent.push({ chatId, ...JSON.parse(payload) }),
  };
  const capture = media ?? { getUserMedia: async ({ video }) => (streams.push(fakeStream(video)), streams.at(-1)) };
  const timers = {
    setInterval: (fn) => (intervals.set(intervals.size + 1, fn), intervals.size),
    clearInterval: (id) => intervals.delete(id),
  };
  const engine = createCallEngine({ backend, PeerConnection: peer, media: capture, timers, now: () => clock });
  return {
    engine, sent, streams, intervals,
    advance(ms) {
      clock += ms;
      for (const fn of intervals.values()) fn();
    },
  };
}

test("signals are read only from call JSON with a call id and a known kind", () => {
  const rows = [
    ["not json", null],
    [JSON.stringify({ t: "chat", cid: "k", call: "offer" }), null],
    [JSON.stringify({ t: "call", call: "offer" }), null],
    [JSON.stringify({ t: "call", cid: "k", call: "ring" }), null],
    [JSON.stringify([1]), null],
    [{ t: "call", cid: "k", call: "end" }, null],
    [sig("offer", { sdp: "x", video: true }), { cid: "k1", call: "offer", sdp: "x", video: true, cand: "", reason: "" }],
    [sig("end", { reason: "hangup", video: "yes" }), { cid: "k1", call: "end", sdp: "", video: false, cand: "", reason: "hangup" }],
  ];
  for (const [detail, expected] of rows) assert.deepEqual(parseSignal(detail), expected, String(detail));
});

test("ICE servers keep non-blank URLs; force_relay chooses the relay policy; durations wrap at 100 minutes", () => {
  assert.deepEqual(iceConfigOf({ stun: [" stun:a:3478 ", "", 7], turn: [{ urls: "turn:b", username: "u", credential: "c" }, { urls: " " }], force_relay: true }), {
    iceServers: [{ urls: "stun:a:3478" }, { urls: "turn:b", username: "u", credential: "c" }], iceTransportPolicy: "relay",
  });
  assert.deepEqual(iceConfigOf(null), { iceServers: [], iceTransportPolicy: "all" });
  const rows = [[0, "00:00"], [59_999, "00:59"], [61_000, "01:01"], [6_000_000, "00:00"], [6_065_000, "01:05"], [-5, "00:00"]];
  for (const [ms, expected] of rows) assert.equal(durationText(ms), expected, String(ms));
});

test("an offer rings once; a second offer and an end from another chat are ignored; early candidates wait for the offer", async () => {
  const gate = deferred();
  const r = rig({ policy: () => gate.promise });
  const ringing = r.engine.receive("chat-a", sig("offer", { sdp: "v=0 offer", video: false }));
  // While the policy is being read: a second offer, a candidate, and an end from another chat.
  await r.engine.receive("chat-b", sig("offer", { sdp: "other" }, "k2"));
  await r.engine.receive("chat-a", sig("ice", { cand: JSON.stringify({ candidate: "c1" }) }));
  await r.engine.receive("chat-b", sig("end", { reason: "cancel" }));
  await r.engine.receive("chat-a", sig("ice", { cand: "{broken" }));
  gate.resolve({ enabled: true });
  await ringing;
  assert.equal(r.engine.snapshot().phase, "incoming");
  assert.equal(r.engine.snapshot().name, "chat-a");
  assert.deepEqual(r.engine.snapshot().status, { key: "calls.status.incoming" });
  await r.engine.receive("chat-b", sig("offer", { sdp: "other" }, "k3"));
  await r.engine.receive("chat-a", sig("ice", { cand: JSON.stringify({ candidate: "c2" }) }));
  assert.equal(r.engine.snapshot().name, "chat-a");
  assert.equal(FakePeer.made.length, 0);

  await r.engine.accept();
  const [pc] = FakePeer.made;
  assert.deepEqual(pc.config, { iceServers: [{ urls: "stun:a" }], iceTransportPolicy: "all" });
  assert.deepEqual(pc.remoteDescription, { type: "offer", sdp: "v=0 offer" });
  assert.deepEqual(pc.added, [{ candidate: "c1" }, { candidate: "c2" }]);
  assert.deepEqual(pc.tracks, ["audio"]);
  assert.deepEqual(r.sent, [{ chatId: "chat-a", t: "call", cid: "k1", call: "answer", sdp: "v=0 answer" }]);
  // Candidates after the offer go straight to the connection; local ones go out as "ice".
  await r.engine.receive("chat-a", sig("ice", { cand: JSON.stringify({ candidate: "c3" }) }));
  assert.deepEqual(pc.added.at(-1), { candidate: "c3" });
  pc.onicecandidate({ candidate: { toJSON: () => ({ candidate: "mine" }) } });
  assert.deepEqual(r.sent.at(-1), { chatId: "chat-a", t: "call", cid: "k1", call: "ice", cand: JSON.stringify({ candidate: "mine" }) });

  pc.state("connected");
  assert.equal(r.engine.snapshot().phase, "active");
  r.advance(65_000);
  assert.deepEqual(r.engine.snapshot().status, { duration: "01:05" });
  r.engine.toggleMute();
  assert.equal(r.streams[0].tracks[0].enabled, false);
  pc.state("failed");
  assert.deepEqual(r.sent.at(-1), { chatId: "chat-a", t: "call", cid: "k1", call: "end", reason: "disconnect" });
  assert.equal(r.engine.snapshot().phase, "idle");
  assert.equal(pc.closed, true);
  assert.equal(r.streams[0].tracks[0].stopped, true);
  assert.equal(r.intervals.size, 0);
});

test("a disabled or unreadable policy turns the offer into the blocked state", async () => {
  const rows = [
    [async () => ({ enabled: false, reason: "Звонки выключены в настройках" }), { text: "Звонки выключены в настройках" }],
    [async () => ({ enabled: false }), { key: "calls.unavailable" }],
    [async () => Promise.reject("locked"), { key: "calls.status.policyUnavailable" }],
  ];
  for (const [policy, status] of rows) {
    const r = rig({ policy });
    await r.engine.receive("chat-a", sig("offer", { sdp: "x" }));
    assert.deepEqual(r.engine.snapshot(), { ...r.engine.snapshot(), phase: "blocked", name: "chat-a", status });
    assert.deepEqual(r.sent, []);
    // Blocked holds no call: the next offer is looked at again.
    await r.engine.receive("chat-b", sig("offer", { sdp: "y" }, "k2"));
    assert.equal(r.engine.snapshot().name, "chat-b");
  }
});

test("a failed ICE read, refused media or an unusable offer hang up with media", async () => {
  const rows = [
    ["ice", { ice: async () => Promise.reject("ice-config-unavailable") }, 0, null],
    ["media", { media: { getUserMedia: async () => Promise.reject(new Error("NotAllowedError")) } }, 0, { key: "calls.status.noAccess" }],
    ["sdp", { peer: class extends FakePeer { constructor(c) { super(c); this.failRemote = true; } } }, 1, null],
  ];
  for (const [name, options, peers, status] of rows) {
    const r = rig(options);
    await r.engine.receive("chat-a", sig("offer", { sdp: "x", video: true }));
    await r.engine.accept();
    assert.deepEqual(r.sent, [{ chatId: "chat-a", t: "call", cid: "k1", call: "end", reason: "media" }], name);
    assert.equal(FakePeer.made.length, peers, name);
    assert.equal(r.engine.snapshot().phase, "idle", name);
    assert.deepEqual(r.engine.snapshot().status, status, name);
  }
});

test("a reset while the camera is being opened releases the stream; declining sends reject", async () => {
  const pending = deferred();
  const r = rig({ media: { getUserMedia: () => pending.promise } });
  await r.engine.receive("chat-a", sig("offer", { sdp: "x", video: true }));
  const accepting = r.engine.accept();
  await settle();
  r.engine.reset();
  const stream = fakeStream(true);
  pending.resolve(stream);
  await accepting;
  assert.equal(stream.tracks.every((track) => track.stopped), true);
  assert.equal(FakePeer.made.length, 0);
  assert.deepEqual(r.sent, []);

  await r.engine.receive("chat-a", sig("offer", { sdp: "x" }, "k2"));
  r.engine.decline();
  assert.deepEqual(r.sent, [{ chatId: "chat-a", t: "call", cid: "k2", call: "end", reason: "reject" }]);
  await r.engine.receive("chat-a", sig("end", { reason: "cancel" }, "k2"));
  assert.equal(r.engine.snapshot().phase, "idle");
});

test("without a peer connection every offer is refused at once and calls read as unavailable", async () => {
  const r = rig({ peer: null });
  await r.engine.receive("chat-a", sig("offer", { sdp: "x" }));
  assert.deepEqual(r.sent, [{ chatId: "chat-a", t: "call", cid: "k1", call: "end", reason: "media" }]);
  const snapshot = r.engine.snapshot();
  assert.equal(snapshot.phase, "blocked");
  assert.equal(snapshot.available, false);
  const read = { policy: { enabled: true }, error: "", ice: null };
  assert.equal(pagePhase(snapshot, read), "unavailable");
  assert.equal(unavailableText(snapshot, read, t), "Звонки недоступны");
  r.engine.reset();
  assert.equal(unavailableText(r.engine.snapshot(), read, t), t("ui.calls.callingIsNotAvailableRightNow"));
});

test("the pre-call checks follow the policy read and the relay-only media rule", () => {
  const rows = [
    [{ policy: { enabled: true }, error: "", ice: null }, [["policy", "ok", "Звонки разрешены для этой личности."]]],
    [{ policy: { enabled: false, reason: "" }, error: "", ice: null }, [["policy", "blocked", "Звонки заблокированы."]]],
    [{ policy: null, error: policyError(new Error(OUTSIDE_SHELL), t), ice: null }, [["policy", "blocked", t("ui.calls.availableOnlyInsideTheApp")]]],
    [{ policy: null, error: "", ice: { force_relay: true, turn: [{ urls: "turn:x" }] } },
      [["relay", "ok", "Медиа идёт только через TURN — контакт не видит ваш IP."]]],
    [{ policy: null, error: "", ice: { force_relay: true, turn: [{ urls: " " }] } }, [["relay", "note", "Выкл — прямой звонок раскрывает ваш IP контакту."]]],
  ];
  for (const [read, expected] of rows) {
    assert.deepEqual(preflightChecks(read, t).map((c) => [c.id, c.state, c.detail]), expected, JSON.stringify(read));
  }
  const idle = { phase: "idle", available: true, status: null };
  assert.equal(pagePhase(idle, { policy: { enabled: true }, error: "", ice: null }), "preflight");
  assert.equal(pagePhase(idle, { policy: null, error: "locked", ice: null }), "unavailable");
  assert.equal(pagePhase({ ...idle, phase: "incoming" }, { policy: { enabled: false }, error: "", ice: null }), "incoming");
});
