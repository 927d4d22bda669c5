// The voice recorder of a conversation: the microphone captured in the first container the
// web view records, silent recordings refused, and the result re-encoded into a small mono
// WAV file before it is handed to the send callback. Every start and cancel advances a
// generation; an awaited step that finds it changed drops its result and releases the
// microphone. Sample loops work in slices and give the page its turn between them. The media
// facilities and the audio decoder are handed in, so the rules run without a page.

export const CONTAINERS = Object.freeze([
  ["audio/mp4;codecs=mp4a.40.2", "m4a"],
  ["audio/mp4", "m4a"],
  ["audio/webm;codecs=opus", "webm"],
  ["audio/webm", "webm"],
  ["audio/ogg;codecs=opus", "ogg"],
  ["audio/ogg", "ogg"],
]);
export const SILENCE = 2 ** -16;
export const WAV_LIMIT = 7_340_032;
export const SLICE = 16_384;
export const LONG_SECONDS = 120;
export const RATE = 16_000;
export const LONG_RATE = 8_000;

const CANCELLED = Symbol("cancelled");
const nothing = async () => {};

export const chooseContainer = (supported) => CONTAINERS.find(([type]) => supported(type)) ?? null;

export const targetRate = (duration) => (duration > LONG_SECONDS ? LONG_RATE : RATE);

// Whether every sample of every channel is below the silence threshold.
export async function isSilent(channels, pause = nothing) {
  for (const channel of channels) {
    for (let start = 0; start < channel.length; start += SLICE) {
      const end = Math.min(channel.length, start + SLICE);
      for (let i = start; i < end; i += 1) if (Math.abs(channel[i]) >= SILENCE) return false;
      await pause();
    }
  }
  return true;
}

// The channels mixed to mono by averaging and resampled from `from` to `to` Hz, over the
// shortest channel: averaging the covered source samples when shrinking, interpolating
// linearly when growing.
export async function resampleMono(channels, from, to, pause = nothing) {
  const length = Math.min(...channels.map((c) => c.length));
  const mono = new Float32Array(length);
  for (let start = 0; start < length; start += SLICE) {
    const end = Math.min(length, start + SLICE);
    for (let i = start; i < end; i += 1) {
      let sum = 0;
      for (const channel of channels) sum += channel[i];
      mono[i] = sum / channels.length;
    }
    await pause();
  }
  const count = Math.floor((length * to) / from);
  const out = new Float32Array(count);
  const step = from / to;
  for (let start = 0; start < count; start += SLICE) {
    const end = Math.min(count, start + SLICE);
    for (let i = start; i < end; i += 1) {
      if (step >= 1) {
        const a = Math.floor(i * step);
        const b = Math.min(length, Math.max(a + 1, Math.floor((i + 1) * step)));
        let sum = 0;
        for (let j = a; j < b; j += 1) sum += mono[j];
        out[i] = sum / (b - a);
      } else {
        const position = i * step;
        const a = Math.floor(position);
        const b = Math.min(a + 1, length - 1);
        const fraction = position - a;
        out[i] = mono[a] * (1 - fraction) + mono[b] * fraction;
      }
    }
    await pause();
  }
  return out;
}

// A 16-bit mono PCM WAV file of `samples` at `rate` Hz.
export async function wavBytes(samples, rate, pause = nothing) {
  const bytes = new Uint8Array(44 + 2 * samples.length);
  const view = new DataView(bytes.buffer);
  const ascii = (at, text) => [...text].forEach((ch, i) => view.setUint8(at + i, ch.charCodeAt(0)));
  ascii(0, "RIFF");
  view.setUint32(4, 36 + 2 * samples.length, true);
  ascii(8, "WAVE");
  ascii(12, "fmt ");
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true);
  view.setUint16(22, 1, true);
  view.setUint32(24, rate, true);
  view.setUint32(28, rate * 2, true);
  view.setUint16(32, 2, true);
  view.setUint16(34, 16, true);
  ascii(36, "data");
  view.setUint32(40, 2 * samples.length, true);
  for (let start = 0; start < samples.length; start += SLICE) {
    const end = Math.min(samples.length, start + SLICE);
    for (let i = start; i < end; i += 1) {
      const raw = Number(samples[i]);
      const v = Number.isNaN(raw) ? 0 : Math.max(-1, Math.min(1, raw));
      view.setInt16(44 + 2 * i, Math.round(v < 0 ? v * 32768 : v * 32767), true);
    }
    await pause();
  }
  return bytes;
}

// The recording as it will be sent: a WAV file when it decodes and fits, else as captured.
// `decode(bytes)` answers {sampleRate, numberOfChannels, duration, getChannelData(i)}.
export async function reencode(recording, decode, pause = nothing) {
  if (recording.ext === "wav" || recording.bytes.length === 0) return recording;
  let audio;
  try {
    audio = await decode(recording.bytes);
  } catch (error) {
    if (error === CANCELLED) throw error;
    return recording;
  }
  await pause();
  if (!audio || !(audio.sampleRate > 0) || !(audio.numberOfChannels > 0) || !(audio.duration > 0)) return recording;
  const channels = Array.from({ length: audio.numberOfChannels }, (_, i) => audio.getChannelData(i));
  if (await isSilent(channels, pause)) throw new Error("voice-silent");
  const rate = targetRate(audio.duration);
  if (44 + 2 * Math.floor(audio.duration * rate) > WAV_LIMIT) return recording;
  const samples = await resampleMono(channels, audio.sampleRate, rate, pause);
  if (samples.length === 0) return recording;
  return { bytes: await wavBytes(samples, rate, pause), ext: "wav" };
}

// The notice of a recorder failure: a dictionary key and, for the catch-all, what follows it.
export function recorderNotice(error) {
  const message = typeof error === "string" ? error : typeof error?.message === "string" ? error.message : "";
  const name = typeof error?.name === "string" ? error.name : "";
  if (message.includes("voice-unsupported")) return { key: "chats.voiceUnsupported" };
  if (["NotAllowedError", "SecurityError", "PermissionDeniedError"].includes(name)) return { key: "chats.voiceNoMic" };
  if (message.includes("voice-silent")) return { key: "chats.voiceSilent" };
  if (["NotFoundError", "OverconstrainedError", "DevicesNotFoundError"].includes(name)) return { key: "chats.voiceNoDevice" };
  return { key: "chats.voiceFailed", suffix: `: ${message || name || "—"}` };
}

// `capture()` answers the media devices (or nothing), `Recorder` the media recorder class,
// `decode` the audio decoder (or null when the web view has none), `send(chatId, bytes, ext)`
// sends, `yieldToPage()` gives the page its turn, `onChange(snapshot)` hears every change.
export function createRecorder({ capture, Recorder, decode = null, send, yieldToPage = nothing, onChange = () => {}, now = Date.now }) {
  let state = "idle";
  let error = null;
  let generation = 0;
  let starting = false;
  let take = null; // {stream, recorder, chunks, container, chatId, startedAt}

  const snapshot = () => ({ state, error, startedAt: take?.startedAt ?? null, chatId: take?.chatId ?? null, starting });
  const changed = () => onChange(snapshot());
  const stopTracks = (stream) => stream?.getTracks?.().forEach((track) => track.stop());

  function release() {
    if (!take) return;
    stopTracks(take.stream);
    take = null;
  }

  const supported = () => {
    const devices = capture?.();
    const R = Recorder?.();
    return Boolean(devices && typeof devices.getUserMedia === "function" && R);
  };

  async function start(chatId) {
    if (state !== "idle" || starting) return;
    generation += 1;
    error = null;
    const mine = generation;
    starting = true;
    changed();
    let stream = null;
    try {
      const devices = capture?.();
      const R = Recorder?.();
      if (!devices || typeof devices.getUserMedia !== "function" || !R) throw new Error("voice-unsupported");
      const container = chooseContainer((type) => typeof R.isTypeSupported === "function" && R.isTypeSupported(type));
      if (!container) throw new Error("voice-unsupported");
      stream = await devices.getUserMedia({ audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: true } });
      if (mine !== generation) {
        stopTracks(stream);
        return;
      }
      const recorder = new R(stream, { mimeType: container[0] });
      const chunks = [];
      recorder.ondataavailable = (event) => {
        if (mine === generation && event.data && event.data.size > 0) chunks.push(event.data);
      };
      recorder.start();
      take = { stream, recorder, chunks, container, chatId, startedAt: now() };
      state = "recording";
    } catch (e) {
      if (mine === generation) {
        stopTracks(stream);
        error = e;
      }
    } finally {
      if (mine === generation) starting = false;
      changed();
    }
  }

  async function stopAndSend() {
    if (state !== "recording" || !take) return;
    const mine = generation;
    const current = take;
    const pause = async () => {
      await yieldToPage();
      if (mine !== generation) throw CANCELLED;
    };
    state = "sending";
    changed();
    try {
      await new Promise((resolve, reject) => {
        current.recorder.onstop = () => resolve();
        current.recorder.onerror = (event) => reject(event?.error ?? new Error("recorder-error"));
        current.recorder.stop();
      });
      if (mine !== generation) return;
      const type = current.container?.[0] ?? "";
      const bytes = new Uint8Array(await new Blob(current.chunks, { type }).arrayBuffer());
      release();
      if (mine !== generation) return;
      let recording = { bytes, ext: current.container?.[1] ?? "webm" };
      if (decode) recording = await reencode(recording, decode, pause);
      if (mine !== generation) return;
      await send(current.chatId, recording.bytes, recording.ext);
      if (mine !== generation) return;
      state = "idle";
      error = null;
    } catch (e) {
      if (mine !== generation || e === CANCELLED) return;
      release();
      state = "idle";
      error = e;
    }
    changed();
  }

  function cancel() {
    generation += 1;
    starting = false;
    if (take && take.recorder.state !== "inactive") {
      try {
        take.recorder.stop();
      } catch {
        // Already stopped.
      }
    }
    release();
    const wasQuiet = state === "idle" && error === null;
    state = "idle";
    error = null;
    if (!wasQuiet) changed();
  }

  return {
    start,
    stopAndSend,
    cancel,
    supported,
    snapshot,
    clearError() {
      if (error === null) return;
      error = null;
      changed();
    },
  };
}
