// The interface's entry: the frame takes over from the boot page's skeleton.
import "./main.css";
import { createFrame } from "./frame/app.js";
import { createBuilder } from "./lib/dom.js";
import { lazyScreens } from "./screens/lazy.js";
import { backend, events, i18n, performanceStore, polling, theme } from "./services.js";

export const frame = createFrame({
  root: document.getElementById("app"),
  builder: createBuilder(document),
  i18n,
  theme,
  backend,
  polling,
  events,
  performance: performanceStore,
});
frame.start();

// The event store, for the window tests that drive the page's ticks, and the screens loaded on
// demand, for the window tests of their loading.
export { events, lazyScreens };
