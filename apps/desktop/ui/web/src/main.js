// The interface's entry: the frame takes over from the boot page's skeleton.
import "./main.css";
import { playCallAudio } from "./calls/page.js";
import { createFrame } from "./frame/app.js";
import { createBuilder } from "./lib/dom.js";
import { lazyScreens } from "./screens/lazy.js";
import { backend, calls, events, i18n, performanceStore, polling, theme } from "./services.js";

const builder = createBuilder(document);
playCallAudio(calls, document.body, builder.h);

export const frame = createFrame({
  root: document.getElementById("app"),
  builder,
  i18n,
  theme,
  backend,
  polling,
  events,
  calls,
  performance: performanceStore,
});
frame.start();

// The event store, for the window tests that drive the page's ticks, and the screens loaded on
// demand, for the window tests of their loading.
export { events, lazyScreens };
