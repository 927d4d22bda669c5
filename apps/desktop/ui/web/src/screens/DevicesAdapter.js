// The devices screen, loaded on demand.
import "./DevicesAdapter.css";

export function mount(host) {
  host.classList.add("devices-screen");
}
