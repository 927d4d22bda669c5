// The tokenizer of message texts: words that look like addresses, links, keys or codes are set
// apart so that they read as one unit (and are never turned into live links or markup).
// DOM-free.

const LEADING = /^[([{<"'«“„‘‹]+/;
const TRAILING = /[)\]}>"'»”“’‹›.,;:!?…]+$/;
const INVITE_ALPHABET = "23456789ABCDEFGHJKMNPQRSTVWXYZ";
const INVITE = new RegExp(`^[${INVITE_ALPHABET}]{4}-?[${INVITE_ALPHABET}]{4}$`, "i");
// Ordinary eight-letter words ("stranger", "standard") are spelt in the code alphabet too: a
// code is only read as one when it holds a digit or is written in capitals, as codes are shown.
const inviteCode = (word) => INVITE.test(word) && (/\d/.test(word) || word === word.toUpperCase());

const TOKEN_FORMS = Object.freeze([
  /^[A-Za-z][A-Za-z0-9+.-]*:/, // a URI scheme
  /^www\./i,
  /^[A-Za-z0-9-]+\.onion(?::\d+)?(?:\/.*)?$/i,
  /^[^\s@]+@[^\s@]+\.[^\s@]+$/, // an e-mail address
  /^mb-(?:req-)?[0-9a-f]{16}$/i,
  /^(?:tavi1|xtav1|tav1)[A-Za-z0-9]+$/,
  /^[0-9a-fA-F]{16,}$/,
]);
const LONG_RUN = /^[A-Za-z0-9_+/=-]{24,}$/;

export function isToken(word) {
  if (word === "") return false;
  if (TOKEN_FORMS.some((re) => re.test(word)) || inviteCode(word)) return true;
  return LONG_RUN.test(word) && /[^A-Za-z]/.test(word);
}

// The pieces of `text` in order: {text, token}; joined they give the text back.
export function tokenize(text) {
  const source = typeof text === "string" ? text : "";
  const pieces = [];
  const push = (piece, token) => {
    if (piece === "") return;
    const last = pieces[pieces.length - 1];
    if (!token && last && !last.token) last.text += piece;
    else pieces.push({ text: piece, token });
  };
  for (const part of source.split(/(\s+)/)) {
    if (part === "" || /^\s+$/.test(part)) {
      push(part, false);
      continue;
    }
    const lead = LEADING.exec(part)?.[0] ?? "";
    const rest = part.slice(lead.length);
    const tail = TRAILING.exec(rest)?.[0] ?? "";
    const core = rest.slice(0, rest.length - tail.length);
    if (isToken(core)) {
      push(lead, false);
      push(core, true);
      push(tail, false);
    } else {
      push(part, false);
    }
  }
  return pieces;
}
