#!/usr/bin/env python3
"""Known-answer vectors for ratchet_vectors_test.cpp, computed with Python's `cryptography`
straight from the Olm protocol description. Run it and paste its output into the test."""
import hashlib
import hmac

from cryptography.hazmat.primitives import hashes, padding
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat


def fill(byte):
    return bytes([byte]) * 32


def x25519(secret):
    return X25519PrivateKey.from_private_bytes(secret)


def pub(secret):
    return x25519(secret).public_key().public_bytes(Encoding.Raw, PublicFormat.Raw)


def dh(secret, public):
    return x25519(secret).exchange(X25519PublicKey.from_public_bytes(public))


def hkdf(salt, ikm, info, length):
    return HKDF(hashes.SHA256(), length, salt, info).derive(ikm)


def varint(n):
    out = b""
    while n >= 0x80:
        out += bytes([(n & 0x7F) | 0x80])
        n >>= 7
    return out + bytes([n])


def field_bytes(number, data):
    return varint(number << 3 | 2) + varint(len(data)) + data


def field_varint(number, value):
    return varint(number << 3) + varint(value)


def message(chain_key, ratchet_public, index, plaintext, mac_size):
    for _ in range(index):
        chain_key = hmac.new(chain_key, b"\x02", hashlib.sha256).digest()
    message_key = hmac.new(chain_key, b"\x01", hashlib.sha256).digest()
    keys = hkdf(None, message_key, b"OLM_KEYS", 80)
    aes_key, mac_key, iv = keys[:32], keys[32:64], keys[64:]
    padder = padding.PKCS7(128).padder()
    padded = padder.update(plaintext) + padder.finalize()
    enc = Cipher(algorithms.AES(aes_key), modes.CBC(iv)).encryptor()
    ciphertext = enc.update(padded) + enc.finalize()
    body = (b"\x03" + field_bytes(1, ratchet_public) + field_varint(2, index) +
            field_bytes(4, ciphertext))
    return body + hmac.new(mac_key, body, hashlib.sha256).digest()[:mac_size]


# Random draws, in the order the library makes them.
alice_seed, alice_identity = fill(0x11), fill(0x12)
bob_seed, bob_identity, bob_one_time = fill(0x21), fill(0x22), fill(0x23)
alice_base, alice_ratchet = fill(0x13), fill(0x14)
bob_ratchet = fill(0x24)

shared = (dh(alice_identity, pub(bob_one_time)) + dh(alice_base, pub(bob_identity)) +
          dh(alice_base, pub(bob_one_time)))
root = hkdf(None, shared, b"OLM_ROOT", 64)
root_key, chain_key = root[:32], root[32:]
session_id = hashlib.sha256(pub(alice_identity) + pub(alice_base) + pub(bob_one_time)).digest()

step = hkdf(root_key, dh(bob_ratchet, pub(alice_ratchet)), b"OLM_RATCHET", 64)
bob_chain_key = step[32:]

signer = Ed25519PrivateKey.from_private_bytes(alice_seed)
print("alice_ed25519", signer.public_key().public_bytes(Encoding.Raw, PublicFormat.Raw).hex())
print("alice_signature", signer.sign(b"tavrin").hex())
print("alice_curve25519", pub(alice_identity).hex())
print("session_id", session_id.hex())
for version, mac_size in ((1, 8), (2, 32)):
    first = message(chain_key, pub(alice_ratchet), 0, b"Hello, Bob", mac_size)
    second = message(chain_key, pub(alice_ratchet), 1, b"again", mac_size)
    pre_key = (b"\x03" + field_bytes(1, pub(bob_one_time)) + field_bytes(2, pub(alice_base)) +
               field_bytes(3, pub(alice_identity)) + field_bytes(4, first))
    print(f"v{version}_pre_key", pre_key.hex())
    print(f"v{version}_pre_key_second", second.hex())
    print(f"v{version}_reply", message(bob_chain_key, pub(bob_ratchet), 0, b"Hi, Alice", mac_size).hex())
