#!/usr/bin/python3
"""Writes the seeds of the merkleblock and proven_headers fuzz targets: merkleblock proofs of
ragged trees, and TPH1/TPH3/TPH4 records over headers linked by their KawPoW block identities.
Written independently of the C++ code (hashlib, and KawPoW from
platform/ethash/tests/kawpow_oracle.py), so the seeds also check the readers.

    /usr/bin/python3 fuzz/make_chain_seeds.py
"""
import hashlib
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../platform/ethash/tests"))
import kawpow_oracle as kawpow  # noqa: E402

ANCHOR = bytes([0x42]) * 32  # the fuzz target's anchor
POW_LIMIT_BITS = 0x1D0FFFFF


def sha256d(b):
    return hashlib.sha256(hashlib.sha256(b).digest()).digest()


def header(prev, merkle, height, nonce=7, mix=bytes(32)):
    prefix = struct.pack("<I", 0x20000000) + prev + merkle + struct.pack(
        "<III", 1_765_000_000 + 60 * height, POW_LIMIT_BITS, 0)
    return prefix + struct.pack("<IQ", height, nonce) + mix


def identity(wire):
    return kawpow.hash_no_verify(sha256d(wire[:80])[::-1], wire[92:124][::-1],
                                 struct.unpack("<Q", wire[84:92])[0])[::-1]


def chain(count, first):
    out, prev = [], bytes(32)
    for h in range(first, first + count):
        wire = header(prev, sha256d(struct.pack("<I", h)), h, mix=sha256d(b"mix" + bytes([h % 256])))
        out.append(wire)
        prev = identity(wire)
    return out


def width(height, total):
    return ((1 << height) + total - 1) >> height


def node(txids, height, pos):
    if height == 0:
        return txids[pos]
    left = node(txids, height - 1, 2 * pos)
    right = node(txids, height - 1, 2 * pos + 1) if 2 * pos + 1 < width(height - 1, len(txids)) else left
    return sha256d(left + right)


def merkleblock(txids, matched):
    total = len(txids)
    top = 0
    while width(top, total) > 1:
        top += 1
    hashes, bits = [], []

    def build(height, pos):
        under = any(p in matched for p in range(pos << height, min((pos + 1) << height, total)))
        bits.append(under)
        if height == 0 or not under:
            hashes.append(node(txids, height, pos))
            return
        build(height - 1, 2 * pos)
        if 2 * pos + 1 < width(height - 1, total):
            build(height - 1, 2 * pos + 1)

    build(top, 0)
    flags = bytearray((len(bits) + 7) // 8)
    for i, b in enumerate(bits):
        if b:
            flags[i // 8] |= 1 << (i % 8)
    head = header(bytes(32), node(txids, top, 0), 9)
    return (head + struct.pack("<I", total) + bytes([len(hashes)]) + b"".join(hashes)
            + bytes([len(flags)]) + bytes(flags))


def floor_record(headers, work):
    return (b"TPH1" + ANCHOR + work.to_bytes(16, "little") + struct.pack("<H", len(headers))
            + b"".join(headers))


def memory_record(verified_next, floor):
    return b"TPH3" + ANCHOR + struct.pack("<Q", verified_next) + floor


def write(folder, name, data):
    path = os.path.join(HERE, "seeds", folder)
    os.makedirs(path, exist_ok=True)
    with open(os.path.join(path, name), "wb") as f:
        f.write(data)


def main():
    txids = [sha256d(bytes([i])) for i in range(13)]
    write("merkleblock", "one_transaction", merkleblock(txids[:1], {0}))
    write("merkleblock", "five_match_2", merkleblock(txids[:5], {2}))
    write("merkleblock", "thirteen_match_12", merkleblock(txids, {12}))
    run = chain(62, 100)
    write("proven_headers", "floor_tph1", floor_record(run[-5:], 5000))
    write("proven_headers", "memory_tph3", memory_record(162, floor_record(run[-3:], 7000)))
    audit_floor = floor_record(run, 9000)
    write("proven_headers", "audit_tph4",
          b"TPH4" + bytes([0]) + struct.pack("<I", len(audit_floor)) + audit_floor
          + memory_record(162, floor_record(run[-2:], 9500)))


if __name__ == "__main__":
    main()
