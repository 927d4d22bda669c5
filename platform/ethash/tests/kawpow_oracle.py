#!/usr/bin/python3
"""An independent model of Ethash (revision 23) light evaluation and of ProgPoW 0.9.4 in its
KawPoW form (period 3, epochs of 7,500 blocks, keccak-f800 passes padded with "rAVENCOINKAWPOW"),
written from the public algorithm texts. Legacy Keccak-256/512 come from Debian's
python3-pycryptodome; keccak-f800 is written out here. It exists to produce the known-answer
tables of the C++ tests and is never fed by the code under test.

    /usr/bin/python3 platform/ethash/tests/kawpow_oracle.py > /tmp/kawpow_vectors.inc

Needs python3-pycryptodome and python3-numpy (both installed by scripts/install-deps).
"""
import sys

import numpy as np
from Cryptodome.Hash import keccak

EPOCH_LENGTH = 7500
PERIOD = 3
HASH_BYTES = 64
MIX_BYTES = 128
CACHE_INIT, CACHE_GROWTH = 2**24, 2**17
DATASET_INIT, DATASET_GROWTH = 2**30, 2**23
CACHE_ROUNDS = 3
DATASET_PARENTS = 512
LANES, REGS, DAG_LOADS = 16, 32, 4
CACHE_BYTES = 16 * 1024
CNT_DAG, CNT_CACHE, CNT_MATH = 64, 11, 18
FNV_PRIME, FNV_OFFSET = 0x01000193, 0x811C9DC5
M32 = 0xFFFFFFFF
KAWPOW_PAD = [ord(c) for c in "rAVENCOINKAWPOW"]


def keccak256(data):
    return keccak.new(digest_bits=256, data=data).digest()


def keccak512(data):
    return keccak.new(digest_bits=512, data=data).digest()


def isprime(x):
    if x < 2:
        return False
    i = 2
    while i * i <= x:
        if x % i == 0:
            return False
        i += 1
    return True


def cache_size(epoch):
    sz = CACHE_INIT + CACHE_GROWTH * epoch - HASH_BYTES
    while not isprime(sz // HASH_BYTES):
        sz -= 2 * HASH_BYTES
    return sz


def dataset_size(epoch):
    sz = DATASET_INIT + DATASET_GROWTH * epoch - MIX_BYTES
    while not isprime(sz // MIX_BYTES):
        sz -= 2 * MIX_BYTES
    return sz


def seed_of(epoch):
    s = bytes(32)
    for _ in range(epoch):
        s = keccak256(s)
    return s


def make_cache(epoch):
    """The light cache as an (n, 16) array of little-endian 32-bit words."""
    n = cache_size(epoch) // HASH_BYTES
    o = [keccak512(seed_of(epoch))]
    for _ in range(1, n):
        o.append(keccak512(o[-1]))
    for _ in range(CACHE_ROUNDS):
        for i in range(n):
            v = int.from_bytes(o[i][:4], "little") % n
            a = int.from_bytes(o[(i - 1 + n) % n], "little")
            b = int.from_bytes(o[v], "little")
            o[i] = keccak512((a ^ b).to_bytes(64, "little"))
    return np.frombuffer(b"".join(o), dtype="<u4").reshape(n, 16).copy()


def dataset_items(cache, indices):
    """Dataset items (64 bytes each) for a list of indices, computed side by side."""
    n = cache.shape[0]
    idx = np.array(indices, dtype=np.uint64)
    mix = cache[(idx % n).astype(np.int64)].copy()
    mix[:, 0] ^= (idx & M32).astype(np.uint32)
    mix = np.stack([np.frombuffer(keccak512(row.astype("<u4").tobytes()), dtype="<u4")
                    for row in mix]).astype(np.uint32)
    idx32 = (idx & M32).astype(np.uint32)
    prime = np.uint32(FNV_PRIME)
    with np.errstate(over="ignore"):
        for j in range(DATASET_PARENTS):
            parent = ((idx32 ^ np.uint32(j)) * prime) ^ mix[:, j % 16]
            mix = (mix * prime) ^ cache[(parent % np.uint32(n)).astype(np.int64)]
    return [keccak512(row.astype("<u4").tobytes()) for row in mix]


# keccak-f800 ------------------------------------------------------------------------------
RC64 = [
    0x0000000000000001, 0x0000000000008082, 0x800000000000808A, 0x8000000080008000,
    0x000000000000808B, 0x0000000080000001, 0x8000000080008081, 0x8000000000008009,
    0x000000000000008A, 0x0000000000000088, 0x0000000080008009, 0x000000008000000A,
    0x000000008000808B, 0x800000000000008B, 0x8000000000008089, 0x8000000000008003,
    0x8000000000008002, 0x8000000000000080, 0x000000000000800A, 0x800000008000000A,
    0x8000000080008081, 0x8000000000008080, 0x0000000080000001, 0x8000000080008008,
]
# ROT[x][y], from the Keccak reference table.
ROT = [
    [0, 36, 3, 41, 18],
    [1, 44, 10, 45, 2],
    [62, 6, 43, 15, 61],
    [28, 55, 25, 21, 56],
    [27, 20, 39, 8, 14],
]


def rotl32(v, n):
    n %= 32
    return ((v << n) | (v >> (32 - n))) & M32 if n else v


def rotr32(v, n):
    return rotl32(v, 32 - (n % 32))


def keccak_f800(a):
    a = list(a)
    for rnd in range(22):
        c = [a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20] for x in range(5)]
        d = [c[(x - 1) % 5] ^ rotl32(c[(x + 1) % 5], 1) for x in range(5)]
        a = [a[i] ^ d[i % 5] for i in range(25)]
        b = [0] * 25
        for x in range(5):
            for y in range(5):
                b[y + 5 * ((2 * x + 3 * y) % 5)] = rotl32(a[x + 5 * y], ROT[x][y])
        a = [b[x + 5 * y] ^ ((~b[(x + 1) % 5 + 5 * y] & M32) & b[(x + 2) % 5 + 5 * y])
             for y in range(5) for x in range(5)]
        a[0] ^= RC64[rnd] & M32
    return a


def words_le(b):
    return [int.from_bytes(b[i:i + 4], "little") for i in range(0, len(b), 4)]


def bytes_le(words):
    return b"".join(w.to_bytes(4, "little") for w in words)


# ProgPoW ----------------------------------------------------------------------------------
def fnv1a(h, d):
    return ((h ^ d) * FNV_PRIME) & M32


class Kiss99:
    def __init__(self, z, w, jsr, jcong):
        self.z, self.w, self.jsr, self.jcong = z, w, jsr, jcong

    def next(self):
        self.z = (36969 * (self.z & 65535) + (self.z >> 16)) & M32
        self.w = (18000 * (self.w & 65535) + (self.w >> 16)) & M32
        mwc = ((self.z << 16) + self.w) & M32
        self.jsr ^= (self.jsr << 17) & M32
        self.jsr ^= self.jsr >> 13
        self.jsr ^= (self.jsr << 5) & M32
        self.jcong = (69069 * self.jcong + 1234567) & M32
        return ((mwc ^ self.jcong) + self.jsr) & M32


def fill_mix(seed, lane):
    # The FNV state runs on from one word to the next.
    z = fnv1a(FNV_OFFSET, seed & M32)
    w = fnv1a(z, seed >> 32)
    jsr = fnv1a(w, lane)
    jcong = fnv1a(jsr, lane)
    st = Kiss99(z, w, jsr, jcong)
    return [st.next() for _ in range(REGS)]


def prog_init(prog_seed):
    z = fnv1a(FNV_OFFSET, prog_seed & M32)
    w = fnv1a(z, prog_seed >> 32)
    jsr = fnv1a(w, prog_seed & M32)
    jcong = fnv1a(jsr, prog_seed >> 32)
    rnd = Kiss99(z, w, jsr, jcong)
    dst, src = list(range(REGS)), list(range(REGS))
    for i in range(REGS - 1, 0, -1):
        j = rnd.next() % (i + 1)
        dst[i], dst[j] = dst[j], dst[i]
        j = rnd.next() % (i + 1)
        src[i], src[j] = src[j], src[i]
    return rnd, dst, src


def clz(v):
    return 32 - v.bit_length()


def merge(a, b, r):
    k = r % 4
    if k == 0:
        return (a * 33 + b) & M32
    if k == 1:
        return ((a ^ b) * 33) & M32
    s = ((r >> 16) % 31) + 1
    if k == 2:
        return rotl32(a, s) ^ b
    return rotr32(a, s) ^ b


def math_op(a, b, r):
    k = r % 11
    return [
        lambda: (a + b) & M32,
        lambda: (a * b) & M32,
        lambda: (a * b) >> 32,
        lambda: min(a, b),
        lambda: rotl32(a, b),
        lambda: rotr32(a, b),
        lambda: a & b,
        lambda: a | b,
        lambda: a ^ b,
        lambda: clz(a) + clz(b),
        lambda: bin(a).count("1") + bin(b).count("1"),
    ][k]()


class Epoch:
    def __init__(self, epoch):
        self.epoch = epoch
        self.cache = make_cache(epoch)
        self.entries = dataset_size(epoch) // 256  # 256-byte DAG entries
        l1 = b"".join(dataset_items(self.cache, range(CACHE_BYTES // HASH_BYTES)))
        self.l1 = words_le(l1)

    def dag_entry(self, base):
        data = b"".join(dataset_items(self.cache, [4 * base + k for k in range(4)]))
        return words_le(data)


def initial_pass(header_hash, nonce):
    state = words_le(header_hash) + [nonce & M32, nonce >> 32] + KAWPOW_PAD
    return keccak_f800(state)[:8]


def final_pass(hash_init, mix_words):
    return keccak_f800(hash_init + mix_words + KAWPOW_PAD[:9])[:8]


def progpow_loop(ctx, prog_seed, loop, mix):
    base = mix[loop % LANES][0] % ctx.entries
    entry = ctx.dag_entry(base)
    dag_entry = [[entry[((l ^ loop) % LANES) * DAG_LOADS + i] for i in range(DAG_LOADS)]
                 for l in range(LANES)]
    rnd, seq_dst, seq_src = prog_init(prog_seed)
    dst_cnt = src_cnt = 0
    for i in range(max(CNT_CACHE, CNT_MATH)):
        if i < CNT_CACHE:
            src = seq_src[src_cnt % REGS]; src_cnt += 1
            dst = seq_dst[dst_cnt % REGS]; dst_cnt += 1
            sel = rnd.next()
            for l in range(LANES):
                offset = mix[l][src] % (CACHE_BYTES // 4)
                mix[l][dst] = merge(mix[l][dst], ctx.l1[offset], sel)
        if i < CNT_MATH:
            src_rnd = rnd.next() % (REGS * (REGS - 1))
            src1 = src_rnd % REGS
            src2 = src_rnd // REGS
            if src2 >= src1:
                src2 += 1
            sel1 = rnd.next()
            dst = seq_dst[dst_cnt % REGS]; dst_cnt += 1
            sel2 = rnd.next()
            for l in range(LANES):
                data = math_op(mix[l][src1], mix[l][src2], sel1)
                mix[l][dst] = merge(mix[l][dst], data, sel2)
    for i in range(DAG_LOADS):
        if i == 0:
            dst = 0
        else:
            dst = seq_dst[dst_cnt % REGS]; dst_cnt += 1
        sel = rnd.next()
        for l in range(LANES):
            mix[l][dst] = merge(mix[l][dst], dag_entry[l][i], sel)


def mix_seed(hash_init):
    return (hash_init[1] << 32) | hash_init[0]


def progpow_hash(ctx, block, header_hash, nonce):
    """(mix digest, final hash), each 32 bytes in the library's byte order."""
    hash_init = initial_pass(header_hash, nonce)
    seed = mix_seed(hash_init)
    mix = [fill_mix(seed, l) for l in range(LANES)]
    for i in range(CNT_DAG):
        progpow_loop(ctx, block // PERIOD, i, mix)
    lane_digest = []
    for l in range(LANES):
        h = FNV_OFFSET
        for v in mix[l]:
            h = fnv1a(h, v)
        lane_digest.append(h)
    digest = [FNV_OFFSET] * 8
    for l in range(LANES):
        digest[l % 8] = fnv1a(digest[l % 8], lane_digest[l])
    return bytes_le(digest), bytes_le(final_pass(hash_init, digest))


def hash_no_verify(header_hash, mix_hash, nonce):
    return bytes_le(final_pass(initial_pass(header_hash, nonce), words_le(mix_hash)))


# Tables for the C++ tests ---------------------------------------------------------------
KECCAK_LENGTHS = [0, 1, 32, 64, 71, 72, 73, 135, 136, 137, 1000]
SIZE_EPOCHS = [0, 1, 2, 3, 40, 1000, 8063]
SEED_EPOCHS = [0, 1, 2, 40]
CACHE_EPOCHS = [0, 1, 4]
ITEM_INDICES = [0, 1, 255, 256, 65535, 1 << 20, 4 * (dataset_size(0) // 256) - 1]
HASH_CASES = [  # (block, nonce); the header hashes are drawn below
    (0, 0), (1, 0x7073c07), (2, 1 << 32), (3, 0xffffffffffffffff), (49, 0x7073c07),
    (5000, 42), (7499, 0x123456789abcdef0), (7500, 0x123456789abcdef0), (7501, 7),
    (7503, 1), (30000, 0x123456789abcdef0), (30002, 0xdeadbeef),
]


def cstr(b):
    return '"' + b.hex() + '"'


def main():
    import random
    rng = random.Random(20261215)
    out = sys.stdout
    out.write("// Generated by tests/kawpow_oracle.py; never by the code under test.\n")
    out.write("constexpr KeccakVector kKeccak[] = {  // input byte i is i % 251\n")
    for n in KECCAK_LENGTHS:
        data = bytes(i % 251 for i in range(n))
        out.write(f"    {{{n}, {cstr(keccak256(data))},\n     {cstr(keccak512(data))}}},\n")
    out.write("};\n")
    out.write("constexpr SizeVector kSizes[] = {\n")
    for e in SIZE_EPOCHS:
        out.write(f"    {{{e}, {cache_size(e)}, {dataset_size(e)}}},\n")
    out.write("};\nconstexpr SeedVector kSeeds[] = {\n")
    for e in SEED_EPOCHS:
        out.write(f"    {{{e}, {cstr(seed_of(e))}}},\n")
    out.write("};\n")
    epochs = {}
    out.write("constexpr CacheVector kLightCaches[] = {\n")
    for e in CACHE_EPOCHS:
        epochs[e] = Epoch(e)
        digest = keccak256(epochs[e].cache.astype("<u4").tobytes())
        out.write(f"    {{{e}, {cstr(digest)}}},\n")
    out.write("};\nconstexpr ItemVector kDatasetItems[] = {\n")
    for i, item in zip(ITEM_INDICES, dataset_items(epochs[0].cache, ITEM_INDICES)):
        out.write(f"    {{{i}u, {cstr(item)}}},\n")
    out.write("};\nconstexpr HashVector kHashes[] = {\n")
    for block, nonce in HASH_CASES:
        header = bytes(rng.getrandbits(8) for _ in range(32))
        mix, final = progpow_hash(epochs[block // EPOCH_LENGTH], block, header, nonce)
        out.write(f"    {{{block}, {cstr(header)},\n     0x{nonce:x}ull, {cstr(mix)},\n"
                  f"     {cstr(final)}}},\n")
    out.write("};\nconstexpr IdentityVector kIdentities[] = {\n")
    for nonce in (0, 1, 0x7073c07, 0xffffffffffffffff):
        header = bytes(rng.getrandbits(8) for _ in range(32))
        mix = bytes(rng.getrandbits(8) for _ in range(32))
        out.write(f"    {{{cstr(header)}, {cstr(mix)},\n     0x{nonce:x}ull, "
                  f"{cstr(hash_no_verify(header, mix, nonce))}}},\n")
    out.write("};\n")


if __name__ == "__main__":
    main()
