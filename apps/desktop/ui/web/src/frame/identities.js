// The identities of the machine as the launcher and the identity sheet list them, built from
// the answer of `list_profiles`. DOM-free; texts are dictionary keys or labels the caller
// translates.

import { roomKindOf } from "./model.js";

const entriesOf = (list) => (Array.isArray(list) ? list.filter((p) => p && typeof p === "object") : []);

// Launcher rows: kind, network, detail key, last used and a fingerprint that tells apart rows
// which would otherwise read the same.
export function launcherRows(list) {
  const rows = entriesOf(list).map((p) => {
    const kind = roomKindOf(p.account_kind);
    return {
      id: String(p.id ?? ""),
      kind,
      network: typeof p.network === "string" && p.network !== "" ? p.network : "testnet",
      detail:
        kind === "ghost"
          ? "ui.launcher.ghostDetail"
          : p.password_protected === true
            ? "ui.launcher.mainProtected"
            : "ui.launcher.mainOpen",
      protected: p.password_protected === true,
      last: p.active === true,
      fingerprint: "",
    };
  });
  const groups = new Map();
  for (const row of rows) {
    const key = `${row.kind}\u0000${row.detail}`;
    if (!groups.has(key)) groups.set(key, []);
    groups.get(key).push(row);
  }
  for (const group of groups.values()) {
    if (group.length < 2) continue;
    let n = 4;
    while (n < 16 && new Set(group.map((r) => r.id.slice(0, n))).size !== group.length) n += 1;
    for (const row of group) row.fingerprint = `#${row.id.slice(0, n)}`;
  }
  return rows;
}

// Entries of the identity sheet: numbered within their kind by creation time when a kind
// occurs more than once.
export function identityEntries(list, frameKind) {
  const entries = entriesOf(list)
    .filter((p) => typeof p.id === "string" && p.id !== "")
    .map((p, index) => ({
      id: p.id,
      kind: roomKindOf(p.account_kind),
      active: p.active === true,
      protected: p.password_protected === true,
      created: typeof p.created_at === "number" && p.created_at > 0 ? Math.floor(p.created_at) : 0,
      number: 0,
      index,
    }));
  for (const kind of ["main", "ghost"]) {
    const same = entries.filter((e) => e.kind === kind);
    if (same.length < 2) continue;
    [...same].sort((a, b) => a.created - b.created || a.index - b.index).forEach((e, i) => (e.number = i + 1));
  }
  for (const e of entries) {
    e.locked = !e.active && e.protected;
    e.detail = e.active
      ? e.kind === "ghost" ? "ui.identitySheet.vazovoActive" : "ui.identitySheet.activeNow"
      : e.protected
        ? "ui.identitySheet.locked"
        : e.kind === "ghost" ? "ui.identitySheet.vazovoHint" : "ui.identitySheet.tavrinHint";
    e.showCreated = e.number !== 0 && e.created > 0;
  }
  if (entries.length === 0) {
    return [{ id: "active", kind: frameKind, active: true, protected: false, created: 0, number: 0, locked: false,
      detail: frameKind === "ghost" ? "ui.identitySheet.vazovoActive" : "ui.identitySheet.activeNow", showCreated: false, placeholder: true }];
  }
  return entries;
}

// The label of an entry: the kind's label and its number when it has one.
export const entryLabel = (entry, labelOf) => (entry.number ? `${labelOf(entry.kind)} ${entry.number}` : labelOf(entry.kind));

export const activeEntry = (entries) => entries.find((e) => e.active) ?? entries[0];
