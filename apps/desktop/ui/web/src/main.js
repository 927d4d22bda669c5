// The interface's entry. The boot page's skeleton stays in place until the frame mounts.
import "./main.css";

// Screens whose modules are loaded the first time they are opened.
export const lazyScreens = Object.freeze({
  devices: () => import("./screens/DevicesAdapter.js"),
  backup: () => import("./screens/BackupAdapter.js"),
});
