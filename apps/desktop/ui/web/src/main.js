// The interface's entry. The boot page's skeleton stays in place until the frame mounts.
import "./main.css";
import { backend, polling } from "./services.js";

// Screens whose modules are loaded the first time they are opened.
export const lazyScreens = Object.freeze({
  devices: () => import("./screens/DevicesAdapter.js"),
  backup: () => import("./screens/BackupAdapter.js"),
});

// Until the application frame takes over the start check: a profile that is already unlocked
// starts the event loops.
backend.appStatus().then(
  (status) => {
    if (status && status.unlocked === true) polling.start();
  },
  () => {},
);
