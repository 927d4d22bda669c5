// The page bridge: the one global object through which the interface reaches the core. The
// shell puts it into the top frame before any script of the page runs. Commands and dialogs
// travel as script messages that the shell answers once, like the interface choices the shell
// keeps for the next start; events arrive when the shell calls the bridge's dispatcher. Answers come back as JSON text and are parsed here, so that the
// page sees plain values, and a failed command rejects with the core's error text unchanged.
(function () {
  "use strict";
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tavrin;
  if (!channel || window.__TAVRIN__) return;
  const post = channel.postMessage.bind(channel);
  const listeners = new Map();

  function send(message) {
    return post(message).then(
      (answer) => JSON.parse(answer),
      (error) => {
        throw error instanceof Error ? error.message : String(error);
      },
    );
  }

  function invoke(command, args) {
    if (typeof command !== "string") return Promise.reject("command name must be a text");
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      const bytes = new Uint8Array(args instanceof ArrayBuffer ? args : args.buffer, args.byteOffset || 0, args.byteLength);
      return send({ kind: "invoke", command, bytes: Array.from(bytes) });
    }
    return send({ kind: "invoke", command, args: args === undefined ? {} : args });
  }

  function listen(event, handler) {
    if (typeof event !== "string" || typeof handler !== "function") {
      return Promise.reject("listen needs an event name and a handler");
    }
    let set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Set()));
    const entry = { handler };
    set.add(entry);
    return Promise.resolve(() => {
      set.delete(entry);
    });
  }

  function emit(event, payload) {
    for (const entry of Array.from(listeners.get(event) || [])) {
      try {
        entry.handler({ event, payload });
      } catch (error) {
        console.error(`listener of ${event} failed:`, error);
      }
    }
  }

  function dialog(mode) {
    return (options) => send({ kind: "dialog", mode, options: options === undefined ? {} : options });
  }

  // An interface choice (the language, the theme) for the shell to keep beside the page's
  // storage; answers whether it was kept.
  function remember(key, value) {
    return send({ kind: "choice", key: String(key), value: String(value) });
  }

  const bridge = Object.freeze({
    invoke,
    listen,
    emit,
    remember,
    dialog: Object.freeze({ open: dialog("open"), save: dialog("save") }),
  });
  Object.defineProperty(window, "__TAVRIN__", { value: bridge, enumerable: false });
  // The shell delivers its events here (payload as JSON text).
  Object.defineProperty(window, "__TAVRIN_DISPATCH__", {
    value: (event, payloadJson) => emit(event, JSON.parse(payloadJson)),
    enumerable: false,
  });
})();
