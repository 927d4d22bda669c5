#!/usr/bin/env python3
"""An independent model of HPKE base mode (DHKEM(X25519, HKDF-SHA256), HKDF-SHA256, AES-128-GCM)
written from RFC 9180 over python3-cryptography. Prints the table of hpke_model_test.cpp."""
import hashlib, hmac
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives import serialization

RAW = serialization.Encoding.Raw

def extract(salt, ikm):
    return hmac.new(salt or b"\0" * 32, ikm, hashlib.sha256).digest()

def expand(prk, info, n):
    out, t, i = b"", b"", 1
    while len(out) < n:
        t = hmac.new(prk, t + info + bytes([i]), hashlib.sha256).digest()
        out += t
        i += 1
    return out[:n]

KEM = b"KEM\x00\x20"
SUITE = b"HPKE\x00\x20\x00\x01\x00\x01"

def lx(suite, salt, label, ikm):
    return extract(salt, b"HPKE-v1" + suite + label + ikm)

def le(suite, prk, label, info, n):
    return expand(prk, n.to_bytes(2, "big") + b"HPKE-v1" + suite + label + info, n)

def derive(ikm):
    sk = le(KEM, lx(KEM, b"", b"dkp_prk", ikm), b"sk", b"", 32)
    pk = X25519PrivateKey.from_private_bytes(sk).public_key().public_bytes(RAW, serialization.PublicFormat.Raw)
    return sk, pk

def schedule(shared, info):
    ctx = b"\x00" + lx(SUITE, b"", b"psk_id_hash", b"") + lx(SUITE, b"", b"info_hash", info)
    secret = lx(SUITE, shared, b"secret", b"")
    return le(SUITE, secret, b"key", ctx, 16), le(SUITE, secret, b"base_nonce", ctx, 12)

def seal(pk_r, info, aad, pt, ikm_e):
    sk_e, pk_e = derive(ikm_e)
    dh = X25519PrivateKey.from_private_bytes(sk_e).exchange(X25519PublicKey.from_public_bytes(pk_r))
    shared = le(KEM, lx(KEM, b"", b"eae_prk", dh), b"shared_secret", pk_e + pk_r, 32)
    key, nonce = schedule(shared, info)
    return pk_e, AESGCM(key).encrypt(nonce, pt, aad)

cases = [
    (b"recipient one", b"ephemeral one", b"", b"", b""),
    (b"recipient two", b"ephemeral two", b"tavrin info", b"associated", b"a message of some length " * 3),
    (bytes(range(64)), bytes(range(100, 164)), bytes(300), b"\xff" * 17, bytes(range(256))),
]
for ikm_r, ikm_e, info, aad, pt in cases:
    sk_r, pk_r = derive(ikm_r)
    enc, ct = seal(pk_r, info, aad, pt, ikm_e)
    print("    {" + ", ".join('"%s"' % x.hex() for x in (ikm_r, ikm_e, info, aad, pt, sk_r, pk_r, enc, ct)) + "},")
