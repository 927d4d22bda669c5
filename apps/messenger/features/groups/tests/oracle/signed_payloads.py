# Writes signed_payload_vectors.h: group payloads signed with Python's `cryptography` and written
# by its json module, independently of the C++ code. Run: python3 signed_payloads.py
# (the header lands in the current directory; copy it next to the tests).
import base64, json, struct
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey
from cryptography.hazmat.primitives import serialization as s

def b64u(b): return base64.b64encode(b).decode().rstrip('=')
raw = lambda k: k.public_bytes(s.Encoding.Raw, s.PublicFormat.Raw)
sk = Ed25519PrivateKey.from_private_bytes(bytes([0x40]*32))
ed = b64u(raw(sk.public_key()))
curve = b64u(raw(X25519PrivateKey.from_private_bytes(bytes([0x41]*32)).public_key()))
dumps = lambda o: json.dumps(o, ensure_ascii=False, separators=(',', ':'))
def cstr(t):
    out = ''; hexed = False
    for ch in t.encode():
        c = chr(ch)
        if hexed and c in '0123456789abcdefABCDEF': out += '" "'
        hexed = False
        if ch == 0x22: out += '\\"'
        elif ch == 0x5c: out += '\\\\'
        elif 0x20 <= ch < 0x7f: out += c
        else: out += '\\x%02x' % ch; hexed = True
    return '"' + out + '"'

# message
gen = bytes(range(0xa0, 0xc0)); ct = bytes(range(30))
mb = b"TAVRIN/group-message/v2\0" + struct.pack('>H', 2)
for f in [b"grp-1", "мб-алиса".encode(), ed.encode(), gen]:
    mb += struct.pack('>Q', len(f)) + f
mb += struct.pack('>I', 7) + struct.pack('>Q', len(ct)) + ct
msig = b64u(sk.sign(mb))
msg = {"version":2,"signer":ed,"generation":list(gen),"signature":msig,"group_id":"grp-1",
       "sender_mailbox":"мб-алиса","index":7,"ct":base64.b64encode(ct).decode()}
# variants of the message text
rev = dict(reversed(list(msg.items())))
extra = dict(msg); extra = {"zz":[{"a":[1,{"b":None}]}, "x"], **msg, "note":"ignored"}
padded = dict(msg); padded["signature"] = msig + "=="

# control
name = "Друзья \"клуб\"\nвторая\tстрока \\ /\x7f\x01\x1f\b\f\r"
ctrl = {"signature":"","controller":ed,
        "author_keys":{"mb-bob":[{"ed25519_b64":"B"*43,"curve25519_b64":"C"*43}],
                       "Mb-upper":[],
                       "mb-alice":[{"ed25519_b64":ed,"curve25519_b64":curve}]},
        "proposal":False,"group_id":"g\"1","name":name,"owner_id":"alice",
        "members":[["alice","mb-alice","owner"],["bob","mb-bob","member"]],"epoch":(1<<40)+5}
ctrl["author_keys"] = dict(sorted(ctrl["author_keys"].items(), key=lambda kv: kv[0].encode()))
cb = b"TAVRIN/group-snapshot/v2\0" + dumps(ctrl).encode()
csig = b64u(sk.sign(cb))
signed = dict(ctrl); signed["signature"] = csig
r = {"epoch":signed["epoch"],"extra":{"k":[[]]}, **{k:v for k,v in reversed(list(signed.items())) if k!="epoch"}}

# distribution
chain = bytes(range(0x10, 0x30)); bgen = bytes([0x55]*32)
dist = {"signature":"","binding":{"generation":list(bgen),"identity":{"ed25519_b64":ed,"curve25519_b64":curve}},
        "group_id":"grp-1","sender_mailbox":"mb-alice","chain_key":list(chain),"iteration":3}
db_ = b"TAVRIN/group-distribution/v2\0" + dumps(dist).encode()
dsig = b64u(sk.sign(db_))
dist["signature"] = dsig
rd = {k: dist[k] for k in ["iteration","chain_key","sender_mailbox","group_id","binding","signature"]}
rd["binding"] = {"identity": dist["binding"]["identity"], "generation": dist["binding"]["generation"], "unused": 1}

def literal(name, t):
    b = t.encode(); parts = []; i = 0
    while i < len(b):
        j = min(i + 60, len(b))
        while j < len(b) and (b[j] & 0xC0) == 0x80: j += 1
        parts.append(cstr(b[i:j].decode())); i = j
    if not parts: parts = ['""']
    return "constexpr std::string_view %s =\n    %s;\n" % (name, "\n    ".join(parts))

H = open('vectors.h', 'w')
H.write("""// Group payloads signed by an independent Ed25519 implementation (Python's `cryptography`)
// with the device key of seed 32 x 0x40 (Curve25519 secret 32 x 0x41), frozen here. The texts
// were written by Python's json module; the variants reorder keys, add whitespace and keys
// that no field names.
#pragma once

#include <string_view>

namespace messenger_app::groups::vectors {

""")
H.write(literal("kDeviceEd25519", ed)); H.write(literal("kDeviceCurve25519", curve))
H.write(literal("kMessage", dumps(msg)))
H.write(literal("kMessageReordered", dumps(rev)))
H.write(literal("kMessageSpaced", json.dumps(msg, ensure_ascii=False, indent='\t').replace('\n', '\r\n')))
H.write(literal("kMessageExtraKeys", dumps(extra)))
H.write(literal("kMessagePaddedSignature", dumps(padded)))
H.write(literal("kControlName", name))
H.write(literal("kControlUnsigned", dumps(ctrl)))
H.write(literal("kControlSignature", csig))
H.write(literal("kControlReordered", json.dumps(r, ensure_ascii=False, indent=1)))
H.write(literal("kDistribution", dumps(dist)))
H.write(literal("kDistributionReordered", dumps(rd)))
H.write("\n}  // namespace messenger_app::groups::vectors\n")
H.close()
