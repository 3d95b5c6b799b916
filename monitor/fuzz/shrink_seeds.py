#!/usr/bin/env python3
# Lays the print monitor's fuzz seeds (one write-size byte, then a band spool
# job) out on a small page: the job header's band and page sides and every
# band's sides are cut down and the records kept, so that each run replays
# bands of a few kilobytes instead of megabytes.
#   monitor/fuzz/shrink_seeds.py monitor/fuzz/corpus/*
import struct
import sys

BAND_W, PAGE_W, PAGE_H, BAND_H = 256, 256, 384, 64

def shrink(stream: bytearray) -> bytearray:
    if len(stream) < 114:
        return stream
    bw, bh, pw, ph = struct.unpack_from('<4H', stream, 0)
    res = struct.unpack_from('<H', stream, 56)[0]
    if not 300 <= res <= 1200:
        return stream
    landscape = pw > ph
    npw, nph = (PAGE_H, PAGE_W) if landscape else (PAGE_W, PAGE_H)
    nbw = min(bw, BAND_W)
    struct.pack_into('<4H', stream, 0, nbw, min(bh, BAND_H), min(pw, npw), min(ph, nph))
    # margins: left, top, right, bottom at 92..98
    for off in (92, 94, 96, 98):
        v = struct.unpack_from('<H', stream, off)[0]
        struct.pack_into('<H', stream, off, min(v, 8))
    pages = struct.unpack_from('<H', stream, 112)[0]
    at = 114
    for _ in range(pages):
        if at + 2 > len(stream):
            break
        bands = struct.unpack_from('<H', stream, at)[0]
        at += 2
        line = 0
        for _ in range(bands):
            if at + 12 > len(stream):
                return stream
            top, bottom, width, height, nbytes = struct.unpack_from('<4HI', stream, at)
            h = max(1, min(height, BAND_H))
            struct.pack_into('<4H', stream, at, line, line + h, max(1, min(width, nbw)), h)
            line += h
            at += 12 + nbytes
    return stream

for path in sys.argv[1:]:
    data = bytearray(open(path, 'rb').read())
    if len(data) < 2:
        continue
    out = data[:1] + shrink(bytearray(data[1:]))
    open(path, 'wb').write(out)
