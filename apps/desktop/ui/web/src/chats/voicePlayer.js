// The inline voice player's model: what its feedback line says (loading, not loaded, cannot be
// played), read from the audio element's events, its speed steps and its clock. DOM-free: the
// conversation hands in the audio element (or anything with its properties and events) and
// draws the player again whenever `onChange` is called.

// The dictionary keys of the player's labels.
export const VOICE_LABELS = Object.freeze({
  play: "ui.chats.voicePlayer.play",
  pause: "ui.chats.voicePlayer.pause",
  position: "ui.chats.voicePlayer.position",
  speed: "ui.chats.voicePlayer.speed",
  reload: "ui.chats.voicePlayer.reload",
  unavailable: "ui.chats.voicePlayer.unavailable",
  loading: "ui.chats.voicePlayer.loading",
});
export const SPEEDS = Object.freeze([1, 1.5, 2]);

// The media error codes that mean the data never arrived (aborted, network), as opposed to
// data that arrived and cannot be decoded.
const NOT_LOADED = new Set([1, 2]);

export const clock = (seconds) => {
  const s = Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
  return `${String(Math.floor(s / 60)).padStart(2, "0")}:${String(s % 60).padStart(2, "0")}`;
};

// The media type of a voice attachment's data URL ("" when it names none), or null when the
// answer holds no audio data at all.
export function voiceDataType(url) {
  const match = /^data:([^;,]*)[^,]*,./s.exec(typeof url === "string" ? url : "");
  return match ? match[1] : null;
}

// Watches one audio element; `audio` null means the attachment gave no audio to load. The
// feedback is "loading" until the length is known, "unavailable" when the data did not arrive,
// "error" when it cannot be played, and null while the player works.
export function watchVoice(audio, onChange) {
  let feedback = audio ? "loading" : "unavailable";
  let step = 0;
  const settle = (next) => {
    feedback = next;
    onChange();
  };
  const listeners = {
    loadedmetadata: () => settle(null),
    error: () => settle(NOT_LOADED.has(audio.error?.code) ? "unavailable" : "error"),
    // A load given up before the length was known leaves nothing to play.
    abort: () => feedback === "loading" && settle("unavailable"),
    timeupdate: onChange,
    durationchange: onChange,
    play: onChange,
    pause: onChange,
  };
  if (audio) for (const [name, listener] of Object.entries(listeners)) audio.addEventListener(name, listener);

  return {
    feedback: () => feedback,
    playing: () => Boolean(audio) && !audio.paused,
    speed: () => SPEEDS[step],
    clockText: () => (audio ? `${clock(audio.currentTime)} / ${clock(audio.duration)}` : `${clock(0)} / ${clock(0)}`),
    length: () => (audio && Number.isFinite(audio.duration) ? audio.duration : 0),
    position: () => (audio ? audio.currentTime : 0),
    toggle() {
      if (!audio || feedback === "unavailable" || feedback === "error") return;
      if (!audio.paused) {
        audio.pause();
        return;
      }
      // A refused start for want of a user gesture or an interrupted one changes nothing; a
      // source the element cannot play is an error of the player.
      Promise.resolve(audio.play()).catch((error) => {
        if (error?.name === "NotSupportedError") settle("error");
      });
    },
    seek(seconds) {
      if (audio && Number.isFinite(seconds)) audio.currentTime = seconds;
    },
    cycleSpeed() {
      step = (step + 1) % SPEEDS.length;
      if (audio) audio.playbackRate = SPEEDS[step];
      onChange();
    },
    stop() {
      if (!audio) return;
      for (const [name, listener] of Object.entries(listeners)) audio.removeEventListener(name, listener);
      audio.pause();
    },
  };
}
