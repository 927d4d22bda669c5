// Payment addresses as the core's wallet reads them: segwit addresses, checksummed with bech32
// for witness version 0 and bech32m above it, in one letter case, at most 90 characters. A
// transfer pays only a P2WPKH address (version 0, a 20-byte key hash) whose human-readable part
// is the wallet's own network's, which the page learns from the wallet's own receive address.
// DOM-free.

const CHARSET = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";
const GENERATOR = [0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd, 0x2a1462b3];
export const BECH32 = 1;
export const BECH32M = 0x2bc830a3;
const CHECKSUM_LENGTH = 6;
const MAX_LENGTH = 90;

function polymod(values) {
  let chk = 1;
  for (const v of values) {
    const top = chk >>> 25;
    chk = (((chk & 0x1ffffff) << 5) ^ v) >>> 0;
    for (let i = 0; i < 5; i += 1) if ((top >>> i) & 1) chk = (chk ^ GENERATOR[i]) >>> 0;
  }
  return chk;
}

const expandHrp = (hrp) => [...hrp].map((c) => c.charCodeAt(0) >> 5).concat([0], [...hrp].map((c) => c.charCodeAt(0) & 31));

// {hrp (lower case), data (5-bit values without the checksum), checksum (BECH32 or BECH32M)},
// or null for a text that is no bech32-family string.
export function decodeBech32(text) {
  if (typeof text !== "string" || text.length > MAX_LENGTH) return null;
  if ([...text].some((c) => c.charCodeAt(0) < 33 || c.charCodeAt(0) > 126)) return null;
  if (text !== text.toLowerCase() && text !== text.toUpperCase()) return null;
  const lower = text.toLowerCase();
  const separator = lower.lastIndexOf("1");
  if (separator < 1 || lower.length - separator - 1 < CHECKSUM_LENGTH) return null;
  const hrp = lower.slice(0, separator);
  const data = [...lower.slice(separator + 1)].map((c) => CHARSET.indexOf(c));
  if (data.includes(-1)) return null;
  const residue = polymod(expandHrp(hrp).concat(data));
  if (residue !== BECH32 && residue !== BECH32M) return null;
  return { hrp, data: data.slice(0, -CHECKSUM_LENGTH), checksum: residue };
}

// 5-bit groups back to bytes; null when the padding is more than 4 bits or not zero.
function toBytes(groups) {
  let accumulator = 0;
  let bits = 0;
  const out = [];
  for (const v of groups) {
    accumulator = ((accumulator << 5) | v) & 0xfff;
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out.push((accumulator >> bits) & 0xff);
    }
  }
  return bits >= 5 || ((accumulator << (8 - bits)) & 0xff) !== 0 ? null : out;
}

// {hrp, version, program (bytes)} of a segwit address (BIP-173 and BIP-350), or null.
export function decodeSegwitAddress(text) {
  const decoded = decodeBech32(text);
  if (!decoded || decoded.data.length === 0 || decoded.data[0] > 16) return null;
  const version = decoded.data[0];
  const program = toBytes(decoded.data.slice(1));
  if (!program || program.length < 2 || program.length > 40) return null;
  if (version === 0 && program.length !== 20 && program.length !== 32) return null;
  if (decoded.checksum !== (version === 0 ? BECH32 : BECH32M)) return null;
  return { hrp: decoded.hrp, version, program };
}

// The human-readable part of the wallet's own address (its network's prefix), or "".
export function networkPrefix(ownAddress) {
  const own = decodeSegwitAddress(String(ownAddress ?? "").trim());
  return own ? own.hrp : "";
}

// What keeps a transfer from paying `recipient` (trimmed): "unreadable" (no bech32 or bech32m
// string: a character changed or missing, a letter case mixed), "network" (a prefix other than
// `prefix`, the wallet's own, when that is known), "kind" (an address with the network's prefix
// that is no P2WPKH key hash), or "".
export function recipientFault(recipient, prefix) {
  const decoded = decodeBech32(recipient);
  if (!decoded) return "unreadable";
  if (prefix && decoded.hrp !== prefix) return "network";
  const address = decodeSegwitAddress(recipient);
  return address && address.version === 0 && address.program.length === 20 ? "" : "kind";
}
