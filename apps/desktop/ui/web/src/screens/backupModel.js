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

// The core's backup refusals are its own fixed English words; the page shows them in the
// person's language under these keys: a container's refusal after "backup error: ", and the
// refusals of a backup that is another identity's, names none, is older than the last one
// imported, is too large to make, or would carry a payment seed.
const CONTAINER_REFUSALS = Object.freeze({
  "wrong password or damaged file": "ui.backup.refusal.wrongPassword",
  "wrong password": "ui.backup.refusal.wrongPassword",
  "wrong network": "ui.backup.refusal.wrongNetwork",
  "corrupt or truncated container": "ui.backup.refusal.damaged",
  "not a .tavbak container (bad magic)": "ui.backup.refusal.notABackup",
  "unsupported container/KDF version": "ui.backup.refusal.newerFormat",
  "wrong app id": "ui.backup.refusal.otherApp",
  "kdf failure or weak parameters": "ui.backup.refusal.weakKey",
});
const BACKUP_ERROR = "backup error: ";
const REFUSAL_PATTERNS = Object.freeze([
  [/^this \.tavbak belongs to (\S+), but the open profile is (\S+) — /u, "ui.backup.refusal.otherIdentity", (m) => ({ backup: m[1], open: m[2] })],
  [/^this \.tavbak does not say which identity it belongs to /u, "ui.backup.refusal.unbound", () => ({})],
  [/^this \.tavbak was taken at (\d+) \(ms since epoch\), which is OLDER than the newest copy already imported into this profile \((\d+)\)/u,
    "ui.backup.refusal.older", (m) => ({ made: dateAndTime(Number(m[1])), newest: dateAndTime(Number(m[2])) })],
  [/^this \.tavbak would hold (\d+) bytes, more than the (\d+) bytes a backup may hold/u, "ui.backup.refusal.tooLarge", (m) => ({ size: m[1], limit: m[2] })],
  [/^this profile's payment seed predates derivation /u, "ui.backup.refusal.legacyPaymentSeed", () => ({})],
]);

// The key and values of a backup refusal the core wrote, or null for any other text.
export function backupRefusal(text) {
  const words = String(text ?? "");
  if (words.startsWith(BACKUP_ERROR)) {
    const key = CONTAINER_REFUSALS[words.slice(BACKUP_ERROR.length)];
    return key ? { key, values: {} } : null;
  }
  for (const [pattern, key, values] of REFUSAL_PATTERNS) {
    const match = pattern.exec(words);
    if (match) return { key, values: values(match) };
  }
  return null;
}

// A time in Unix milliseconds as "YYYY-MM-DD HH:MM" in local time; "" for none.
export function dateAndTime(ms) {
  if (typeof ms !== "number" || !Number.isFinite(ms) || ms < 0) return "";
  const d = new Date(ms);
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

// What the review shows of a backup the core read (inspect_backup's answer): the identity's
// room kind and mailbox, the network, when it was made, and its counts; null for an answer
// that is no such record.
export function backupContents(answer) {
  if (!answer || typeof answer !== "object") return null;
  const count = (n) => (Number.isSafeInteger(n) && n >= 0 ? n : 0);
  const counts = {
    threads: count(answer.threads), messages: count(answer.messages), contacts: count(answer.contacts),
    groups: count(answer.groups), attachments: count(answer.attachments),
  };
  return {
    accountKind: typeof answer.accountKind === "string" ? answer.accountKind : "",
    address: typeof answer.address === "string" ? answer.address : "",
    network: typeof answer.network === "string" ? answer.network : "",
    made: dateAndTime(answer.createdAtMs),
    counts,
    empty: Object.values(counts).every((n) => n === 0),
  };
}
