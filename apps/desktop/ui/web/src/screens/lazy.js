// Screens whose modules are loaded the first time they are opened (each with its style sheet).
export const lazyScreens = Object.freeze({
  devices: () => import("./DevicesAdapter.js"),
  backup: () => import("./BackupAdapter.js"),
});
