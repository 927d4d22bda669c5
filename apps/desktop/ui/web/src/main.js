// The interface's entry: the frame takes over from the boot page's skeleton.
import "./main.css";
import { createFrame } from "./frame/app.js";
import { createBuilder } from "./lib/dom.js";
import { backend, events, i18n, performanceStore, polling } from "./services.js";

// Screens whose modules are loaded the first time they are opened.
export const lazyScreens = Object.freeze({
  devices: () => import("./screens/DevicesAdapter.js"),
  backup: () => import("./screens/BackupAdapter.js"),
});

export const frame = createFrame({
  root: document.getElementById("app"),
  builder: createBuilder(document),
  i18n,
  backend,
  polling,
  events,
  performance: performanceStore,
});
frame.start();

// The event store, for the window tests that drive the page's ticks.
export { events };
