#!/usr/bin/env python3
"""An independent model of the TreeKEM path secret chain of RFC 9420 (sections 7.4 and 8) over
python3-cryptography: from a first path secret, the public key of each of n path nodes and the
commit secret. Prints the tables of treekem_test.cpp."""
import hashlib, hmac
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey
from cryptography.hazmat.primitives import serialization

def extract(salt, ikm):
    return hmac.new(salt or b"\0" * 32, ikm, hashlib.sha256).digest()

def expand(prk, info, n):
    out, t, i = b"", b"", 1
    while len(out) < n:
        t = hmac.new(prk, t + info + bytes([i]), hashlib.sha256).digest()
        out += t
        i += 1
    return out[:n]

def varint_opaque(b):
    assert len(b) < 64
    return bytes([len(b)]) + b

def expand_with_label(secret, label, context, n):
    return expand(secret, n.to_bytes(2, "big") + varint_opaque(b"MLS 1.0 " + label) + varint_opaque(context), n)

def derive_secret(secret, label):
    return expand_with_label(secret, label, b"", 32)

KEM = b"KEM\x00\x20"

def derive_key_pair(ikm):
    prk = extract(b"", b"HPKE-v1" + KEM + b"dkp_prk" + ikm)
    sk = expand(prk, (32).to_bytes(2, "big") + b"HPKE-v1" + KEM + b"sk", 32)
    return X25519PrivateKey.from_private_bytes(sk).public_key().public_bytes(
        serialization.Encoding.Raw, serialization.PublicFormat.Raw)

first = bytes(range(0x40, 0x60))
secret, keys, commits = first, [], []
for _ in range(4):
    keys.append(derive_key_pair(derive_secret(secret, b"node")).hex())
    secret = derive_secret(secret, b"path")
    commits.append(secret.hex())
print("const char* const kModelNodeKeys[] = {%s};" % ", ".join('"%s"' % k for k in keys))
print("const char* const kModelCommitSecrets[] = {%s};" % ", ".join('"%s"' % k for k in commits))
