import assert from "node:assert/strict";
import { test } from "node:test";

import {
  chooseContainer, createRecorder, recorderNotice, reencode, resampleMono, SILENCE, WAV_LIMIT, wavBytes,
} from "../src/chats/recorder.js";
import { deferred, settle } from "./support.mjs";

const hex = (bytes) => Buffer.from(bytes).toString("hex");

test("the WAV writer's bytes: header, clamping and rounding", async () => {
  // Expected bytes written by Python's wave module from the integers the rule gives.
  const samples = [0, 0.5, -0.5, 1, -1, 2, Number.NaN, 0.25];
  assert.equal(hex(await wavBytes(samples, 16000)),
    "524946463400000057415645666d74201000000001000100803e0000007d00000200100064617461100000000000004000c0ff7f0080ff7f00000020");
});

test("resampling mixes channels by averaging and averages or interpolates", async () => {
  const left = Float32Array.from([1, 0.5, 0, -1, 0.25, 0.25]);
  const right = Float32Array.from([0, 0.5, 0, 1, 0.75, 0.25, 0.9]);
  // Stereo to mono at the same rate: each sample the average of both channels, over the shorter.
  assert.deepEqual([...(await resampleMono([left, right], 16000, 16000))], [0.5, 0.5, 0, 0, 0.5, 0.25]);
  // Halving the rate averages pairs.
  assert.deepEqual([...(await resampleMono([left, right], 32000, 16000))], [0.5, 0, 0.375]);
  // A ratio that does not divide: output i averages floor(i·1.5) up to floor((i+1)·1.5).
  assert.deepEqual([...(await resampleMono([Float32Array.from([0, 0.5, 1, 0.5, 0, -0.5])], 24000, 16000))], [0, 0.75, 0.5, -0.25]);
  // Doubling the rate interpolates between neighbours, the last one held.
  assert.deepEqual([...(await resampleMono([Float32Array.from([0, 0.5, 1])], 8000, 16000))], [0, 0.25, 0.5, 0.75, 1, 1]);
});

const decoded = (seconds, rate, channels, value = 0.125) => async () => ({
  sampleRate: rate, numberOfChannels: channels, duration: seconds,
  getChannelData: () => new Float32Array(Math.round(seconds * rate)).fill(value),
});
const rateOf = (bytes) => new DataView(bytes.buffer).getUint32(24, true);

test("re-encoding: 8 kHz past two minutes, silence refused, too large or undecodable sent as captured", async () => {
  const captured = { bytes: new Uint8Array([9, 9, 9]), ext: "webm" };
  const long = await reencode(captured, decoded(180, 48000, 1));
  assert.deepEqual([long.ext, rateOf(long.bytes), long.bytes.length], ["wav", 8000, 44 + 2 * 180 * 8000]);
  const two = await reencode(captured, decoded(120, 16000, 2));
  assert.deepEqual([two.ext, rateOf(two.bytes), two.bytes.length], ["wav", 16000, 44 + 2 * 120 * 16000]);
  assert.equal(two.bytes[44 + 1] << 8 | two.bytes[44], Math.round(0.125 * 32767));
  await assert.rejects(reencode(captured, decoded(3, 16000, 2, 0)), /voice-silent/);
  await assert.rejects(reencode(captured, decoded(3, 16000, 1, SILENCE / 2)), /voice-silent/);
  const huge = 1 + (WAV_LIMIT - 44) / (2 * 8000);
  assert.equal(await reencode(captured, decoded(huge, 8000, 1)), captured);
  assert.equal(await reencode(captured, async () => {
    throw new Error("EncodingError");
  }), captured);
  assert.equal(await reencode(captured, async () => ({ sampleRate: 48000, numberOfChannels: 1, duration: 0 })), captured);
  const wav = { bytes: new Uint8Array([1]), ext: "wav" };
  assert.equal(await reencode(wav, decoded(5, 8000, 1)), wav);
});

function fakeMedia({ supported = ["audio/ogg"], permission = null } = {}) {
  const tracks = [];
  const recorders = [];
  class Recorder {
    static isTypeSupported = (type) => supported.includes(type);
    constructor(stream, { mimeType }) {
      this.mimeType = mimeType;
      this.state = "inactive";
      recorders.push(this);
    }
    start() {
      this.state = "recording";
    }
    stop() {
      this.state = "inactive";
      this.ondataavailable?.({ data: new Blob([new Uint8Array([1, 2, 3])]) });
      this.onstop?.();
    }
  }
  const devices = {
    getUserMedia: async () => {
      if (permission) await permission.promise;
      const track = { stopped: false, stop() { this.stopped = true; } };
      tracks.push(track);
      return { getTracks: () => [track] };
    },
  };
  return { tracks, recorders, capture: () => devices, Recorder: () => Recorder };
}

test("the recorder takes the first supported container and sends the re-encoded note", async () => {
  assert.deepEqual(chooseContainer((t) => t === "audio/ogg"), ["audio/ogg", "ogg"]);
  assert.deepEqual(chooseContainer((t) => t.startsWith("audio/webm")), ["audio/webm;codecs=opus", "webm"]);
  const media = fakeMedia();
  const sent = [];
  const states = [];
  const recorder = createRecorder({
    ...media, decode: decoded(1, 16000, 1), send: async (chat, bytes, ext) => sent.push([chat, bytes.length, ext]),
    onChange: (s) => states.push(s.state),
  });
  await recorder.start("c1");
  assert.equal(media.recorders[0].mimeType, "audio/ogg");
  assert.equal(recorder.snapshot().state, "recording");
  await recorder.stopAndSend();
  assert.deepEqual(sent, [["c1", 44 + 2 * 16000, "wav"]]);
  assert.equal(media.tracks[0].stopped, true);
  assert.deepEqual([recorder.snapshot().state, recorder.snapshot().error], ["idle", null]);
  assert.ok(states.includes("sending"));
  // Without a decoder the captured bytes go as they are.
  const plain = createRecorder({ ...fakeMedia(), send: async (chat, bytes, ext) => sent.push([chat, [...bytes], ext]) });
  await plain.start("c2");
  await plain.stopAndSend();
  assert.deepEqual(sent[1], ["c2", [1, 2, 3], "ogg"]);
});

test("the recorder refuses without containers, and a silent note sends nothing", async () => {
  const none = createRecorder({ ...fakeMedia({ supported: [] }), send: async () => assert.fail("sent") });
  await none.start("c");
  assert.equal(recorderNotice(none.snapshot().error).key, "chats.voiceUnsupported");
  const silent = createRecorder({ ...fakeMedia(), decode: decoded(2, 16000, 1, 0), send: async () => assert.fail("sent") });
  await silent.start("c");
  await silent.stopAndSend();
  assert.equal(recorderNotice(silent.snapshot().error).key, "chats.voiceSilent");
});

test("a cancel during the permission prompt releases the stream when it arrives", async () => {
  const permission = deferred();
  const media = fakeMedia({ permission });
  const recorder = createRecorder({ ...media, send: async () => assert.fail("sent") });
  const starting = recorder.start("c");
  recorder.cancel();
  permission.resolve();
  await starting;
  await settle();
  assert.equal(media.tracks.length, 1);
  assert.equal(media.tracks[0].stopped, true);
  assert.equal(media.recorders.length, 0);
  assert.equal(recorder.snapshot().state, "idle");
  // A cancel during re-encoding sends nothing.
  const slow = deferred();
  const later = createRecorder({ ...fakeMedia(), decode: () => slow.promise, send: async () => assert.fail("sent") });
  await later.start("c");
  const stopping = later.stopAndSend();
  await settle();
  later.cancel();
  slow.resolve(await decoded(1, 16000, 1)());
  await stopping;
  assert.deepEqual([later.snapshot().state, later.snapshot().error], ["idle", null]);
});

test("recorder failures read as their notices", () => {
  const named = (name, message = "") => Object.assign(new Error(message), { name });
  const rows = [
    [new Error("voice-unsupported"), "chats.voiceUnsupported", undefined],
    [named("NotAllowedError"), "chats.voiceNoMic", undefined],
    [named("SecurityError"), "chats.voiceNoMic", undefined],
    [new Error("voice-silent"), "chats.voiceSilent", undefined],
    [named("NotFoundError"), "chats.voiceNoDevice", undefined],
    [named("OverconstrainedError"), "chats.voiceNoDevice", undefined],
    [named("AbortError", "stopped"), "chats.voiceFailed", ": stopped"],
    [named("AbortError"), "chats.voiceFailed", ": AbortError"],
    [{}, "chats.voiceFailed", ": —"],
  ];
  for (const [error, key, suffix] of rows) assert.deepEqual(recorderNotice(error), suffix ? { key, suffix } : { key }, String(error.name));
});
