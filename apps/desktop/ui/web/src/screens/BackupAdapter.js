// The backup screen, loaded on demand.
import "./BackupAdapter.css";

export function mount(host) {
  host.classList.add("backup-screen");
}
