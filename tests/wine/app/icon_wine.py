#!/usr/bin/env python3
"""runner.exe's icon as Windows draws it, under Wine: icon_probe.exe draws
the icon group 100 at 32x32 and 16x16 onto a ground colour, and every pixel
must be the one that res/make_icon.py drew: its palette colour, or the
ground where the icon is transparent. So the icon's encoding in the image
(bitmap or PNG) is one that the loader reads, at both sizes.

Usage: icon_wine.py WINE_RUN PROBE_EXE RUNNER_EXE
Exit code 77 (skip) when wine-run reports that Wine cannot run here.
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), '..', '..', '..', 'res'))
import make_icon  # noqa: E402

GROUND = 0x010203


def expected(n):
    rows = []
    for y in range(n):
        row = []
        for x in range(n):
            c = make_icon.colour(x, y, n)
            r, g, b = make_icon.PALETTE[c] if c is not None else (1, 2, 3)
            row.append(r << 16 | g << 8 | b)
        rows.append(row)
    return rows


def main():
    wine_run, probe, runner = sys.argv[1:4]
    result = subprocess.run([wine_run, probe, 'Z:' + os.path.abspath(runner).replace('/', '\\')],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if result.returncode in (77, 125) and b'wine-run:' in result.stderr:
        sys.stderr.write(result.stderr.decode(errors='replace'))
        return result.returncode
    if result.returncode != 0:
        print('icon_probe failed (exit code %d): %s'
              % (result.returncode, result.stderr.decode(errors='replace').strip()))
        return 1
    lines = result.stdout.decode().splitlines()
    failures = 0
    for n in (32, 16):
        if lines[:1] != [str(n)]:
            print('no %dx%d drawing in the probe\'s output' % (n, n))
            return 1
        drawn = [[int(v, 16) for v in line.split()] for line in lines[1:1 + n]]
        lines = lines[1 + n:]
        wrong = [(x, y, drawn[y][x] if x < len(drawn[y]) else None, want)
                 for y, row in enumerate(expected(n)) for x, want in enumerate(row)
                 if y >= len(drawn) or x >= len(drawn[y]) or drawn[y][x] != want]
        print('%-6s %dx%d: %d of %d pixels differ' % ('ok' if not wrong else 'FAILED', n, n,
                                                       len(wrong), n * n))
        for x, y, got, want in wrong[:5]:
            print('       (%d, %d): %s, expected %06x'
                  % (x, y, 'missing' if got is None else '%06x' % got, want))
        failures += bool(wrong)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
