#!/usr/bin/env python3
"""Launch benchmarks of the native runner.

  bench/launch_bench.py [--runner PATH] [--runs N]

1. Time from start to the player's start, for a stored document of 1 MB and
   of 1 GB (sparse): a stored document is never read, so the two must match.
2. Peak memory of the runner extracting an imploded player of 1 MB and of
   64 MB, against a stored one of 64 MB: an imploded block takes no heap,
   a stored one takes one buffer of its size.

The bundles are written here directly (the trailer is 82 bytes: stored
size, method, content size, reserved, 64-byte name, tag). The player is a
shell script that records the time it started and exits; imploded blocks
are literal-only implode streams, which the launcher expands like any other.
"""
import argparse
import os
import statistics
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
MB = 1 << 20


def trailer(tag, name, stored, method=0, content=0):
    return struct.pack("<IHI4s64s4s", stored, method, content, b"\0" * 4,
                       name.encode().ljust(64, b"\0"), tag.encode())


def implode_literals(chunks):
    """A literal-only implode stream (binary literals, 4 KiB dictionary),
    piece by piece: each byte is a 0 flag bit and 8 bits, so 8 bytes make 9
    bytes of stream."""
    yield b"\x00\x06"
    groups = {}
    for chunk in chunks:
        assert len(chunk) % 8 == 0
        out = bytearray()
        for at in range(0, len(chunk), 8):
            group = chunk[at:at + 8]
            encoded = groups.get(group)
            if encoded is None:
                acc = 0
                for i, byte in enumerate(group):
                    acc |= byte << (9 * i + 1)
                encoded = groups[group] = acc.to_bytes(9, "little")
            out += encoded
        yield bytes(out)
    yield b"\x01\xff"  # the end marker: flag 1, length code 0000000, eight 1s


def player_script(stamp, size):
    """A script that records its start and exits, padded to `size` bytes (a
    multiple of 8), in pieces of 1 MB: (pieces, size)."""
    head = ("#!/bin/sh\ndate +%%s%%N > %s\nexit 0\n#" % stamp).encode()
    head += b"a" * (-len(head) % 8)
    size = max(size - size % 8, len(head) + 8)

    def pieces():
        yield head
        left = size - len(head)
        while left:
            n = min(left, MB)
            yield b"a" * n
            left -= n
    return pieces, size


def write_bundle(path, runner, blocks):
    """blocks: (tag, name, pieces of data or the size of a hole, method,
    content size). The bundle is written piece by piece, so that this
    process stays small: its children inherit its peak memory figure."""
    with open(runner, "rb") as f:
        image = f.read()
    with open(path, "wb") as f:
        f.write(image)
        f.write(trailer("END ", "runner", len(image)))
        for tag, name, data, method, content in blocks:
            if isinstance(data, int):  # a hole: the file stays sparse
                f.seek(data, os.SEEK_CUR)
                stored = data
            else:
                stored = 0
                for piece in data:
                    f.write(piece)
                    stored += len(piece)
            f.write(trailer(tag, name, stored, method, content))
    os.chmod(path, 0o755)


def run(bundle, stamp):
    """Runs the bundle, which must end with 1; returns the ms until the
    player started and the peak RSS in KiB of the runner (and of what it
    waited for)."""
    start = time.time_ns()
    pid = os.fork()
    if pid == 0:
        os.execv(bundle, [bundle])
    _, status, usage = os.wait4(pid, 0)
    code = os.waitstatus_to_exitcode(status)
    if code != 1:
        sys.exit("launch_bench.py: the runner exited with %d" % code)
    with open(stamp) as f:
        return (int(f.read()) - start) / 1e6, usage.ru_maxrss


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runner", default=None)
    parser.add_argument("--runs", type=int, default=7)
    args = parser.parse_args()
    runner = args.runner
    if runner is None:
        for build in ("bench", "launcher-bench", "native"):
            candidate = os.path.join(HERE, "..", "build", build, "bin", "runner")
            if os.path.exists(candidate):
                runner = candidate
                break
    if not runner or not os.path.exists(runner):
        sys.exit("launch_bench.py: no runner binary; build one or give --runner")
    print("runner:", os.path.realpath(runner))

    with tempfile.TemporaryDirectory(prefix="launch-bench-") as work:
        stamp = os.path.join(work, "started")
        bundle = os.path.join(work, "app", "show")
        os.makedirs(os.path.dirname(bundle))

        print("\n1. start to player start, stored document (median of %d runs)" % args.runs)
        pieces, length = player_script(stamp, 64)
        for size in (MB, 1024 * MB):
            write_bundle(bundle, runner, [("DOC ", "Template", size, 0, 0),
                                          ("PLAY", "player", pieces(), 0, length)])
            times = [run(bundle, stamp)[0] for _ in range(args.runs)]
            print("   document %5d MB: %.2f ms (min %.2f, max %.2f); bundle on disk %d KB"
                  % (size // MB, statistics.median(times), min(times), max(times),
                     os.stat(bundle).st_blocks // 2))

        print("\n2. peak memory of the run (max RSS; median of %d runs)" % args.runs)
        for label, size, imploded in (("imploded player    1 MB", MB, True),
                                      ("imploded player   64 MB", 64 * MB, True),
                                      ("stored player     64 MB", 64 * MB, False)):
            pieces, length = player_script(stamp, size)
            data = implode_literals(pieces()) if imploded else pieces()
            write_bundle(bundle, runner, [("PLAY", "player", data, 0x5A if imploded else 0,
                                           length)])
            spans, rss = zip(*(run(bundle, stamp) for _ in range(args.runs)))
            print("   %s: %6d KiB; player started after %.1f ms"
                  % (label, statistics.median(rss), statistics.median(spans)))


if __name__ == "__main__":
    main()
