// The backup screen's rules that do not touch the page: the creation password, the generated
// file name, display names of paths and the steps of the page form's back button. DOM-free.

export const BACKUP_MIN_PASSWORD = 8;
export const BACKUP_EXTENSION = "tavbak";
export const BACKUP_DEFAULT_PATH = "tavrin-backup.tavbak";

// The creation password counts with at least 8 characters once its surrounding blanks are
// removed; the untrimmed text is what is sent.
export const creationPasswordOk = (password) => Array.from(String(password ?? "").trim()).length >= BACKUP_MIN_PASSWORD;

const two = (n) => String(n).padStart(2, "0");

// "tavrin-backup-YYYYMMDD-HHMMSS.tavbak" in UTC.
export function generatedBackupName(date) {
  const d = `${date.getUTCFullYear()}${two(date.getUTCMonth() + 1)}${two(date.getUTCDate())}`;
  const time = `${two(date.getUTCHours())}${two(date.getUTCMinutes())}${two(date.getUTCSeconds())}`;
  return `tavrin-backup-${d}-${time}.${BACKUP_EXTENSION}`;
}

// The last segment of a path (either separator); the path itself when it has none.
export function lastSegment(path) {
  const text = String(path ?? "");
  const parts = text.split(/[\\/]/).filter(Boolean);
  return parts.length ? parts[parts.length - 1] : text;
}

// The display name of a picked path: the core's name for it, else its last segment.
export async function displayName(backend, path) {
  try {
    const name = await backend.pickedFileName(path);
    if (typeof name === "string" && name.trim() !== "") return name;
  } catch {
    // The last segment stands in.
  }
  return lastSegment(path);
}

// The page form's back step: the view to show next, or null when back is not handled.
export function backupBack(view, busy) {
  if (view === "overview" || busy) return null;
  if (view === "review" || view === "error") return "pick";
  return "overview";
}
