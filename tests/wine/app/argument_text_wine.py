#!/usr/bin/env python3
"""The argument text that runner.exe's start-up hands to WinMain, under Wine.

For each command line, driver.exe starts argument_probe.exe (built on the
same start-up) with exactly that line, and the probe writes the argument
text it received to a file. Lines are given to the driver in hexadecimal so
that no shell, no argument conversion and no code page alters them.

Usage: argument_text_wine.py WINE_RUN DRIVER_EXE PROBE_EXE WORK_FOLDER
Exit code 77 (skip) when wine-run reports that Wine cannot run here.
"""
import os
import subprocess
import sys

# (name, code page, command line, expected argument text). The path part of
# a line need not exist: the probe is named separately as the program file.
SJIS_HYOU = b'\x95\x5c'   # a character whose trail byte is a backslash
SJIS_SO = b'\x83\x5c'
CASES = [
    ('quoted path with spaces', 1252,
     b'"C:\\Program Files\\my app\\runner.exe" doc.txt /k', b'doc.txt /k'),
    ('closing quote followed directly by text', 1252,
     b'"C:\\a b\\x.exe"arg1 arg2', b'arg1 arg2'),
    ('quote inside an unquoted path', 1252,
     b'C:\\d\\c"l x".exe arg1', b'x".exe arg1'),
    ('unclosed quote', 1252, b'"C:\\a b\\x.exe arg1 arg2', b''),
    ('path alone', 1252, b'C:\\x.exe', b''),
    ('quoted path alone with white space behind', 1252, b'"C:\\x y.exe" \t ', b''),
    ('tab and control bytes behind the path', 1252,
     b'C:\\x.exe\t\x01\x02\x1f\x20arg \x01 end', b'arg \x01 end'),
    ('control byte ends an unquoted path', 1252, b'C:\\x\x01y.exe arg', b'y.exe arg'),
    ('bytes from 0x80 up in an unquoted path', 1252,
     b'C:\\caf\xe9\\\xa0x\xfc.exe \xe9t\xe9', b'\xe9t\xe9'),
    ('spaces inside the argument text stay', 1252, b'x.exe  a   b  ', b'a   b  '),
    ('double-byte characters in a quoted path', 932,
     b'"C:\\' + SJIS_HYOU + b'\\' + SJIS_SO + b' x.exe" ' + SJIS_SO + b'arg',
     SJIS_SO + b'arg'),
    ('trail byte 0x5C right before the closing quote', 932,
     b'"C:\\dir\\' + SJIS_HYOU + b'"rest ' + SJIS_HYOU, b'rest ' + SJIS_HYOU),
    ('double-byte characters in an unquoted path', 932,
     b'C:\\' + SJIS_HYOU + SJIS_SO + b'\\x.exe ' + SJIS_HYOU + b' /k', SJIS_HYOU + b' /k'),
]
LOCALES = {1252: 'en_US.UTF-8', 932: 'ja_JP.UTF-8'}


def windows_path(path):
    return 'Z:' + os.path.abspath(path).replace('/', '\\')


def main():
    wine_run, driver, probe, work = sys.argv[1:5]
    os.makedirs(work, exist_ok=True)
    failures = 0
    for index, (name, code_page, line, expected) in enumerate(CASES):
        out = os.path.join(work, 'argument-%d.bin' % index)
        if os.path.exists(out):
            os.remove(out)
        env = dict(os.environ, LC_ALL=LOCALES[code_page])
        result = subprocess.run(
            [wine_run, driver, '--app', windows_path(probe),
             '--env', 'RUNNER_PROBE_OUT=' + windows_path(out), '--cmd-hex', line.hex()],
            env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if result.returncode in (77, 125) and b'wine-run:' in result.stderr:
            sys.stderr.write(result.stderr.decode(errors='replace'))
            return result.returncode
        got = open(out, 'rb').read() if os.path.exists(out) else None
        reported = result.stdout.strip()
        problems = []
        if reported != str(code_page).encode():
            problems.append('driver reported %r, expected code page %d' % (reported, code_page))
        # The shell sees only the low byte of the 32-bit exit code.
        if result.returncode != code_page & 0xFF:
            problems.append('driver exit code %d, expected %d' % (result.returncode, code_page & 0xFF))
        if got != expected:
            problems.append('argument text %r, expected %r' % (got, expected))
        status = 'ok' if not problems else 'FAILED'
        print('%-6s %s: %r' % (status, name, line))
        for problem in problems:
            print('       ' + problem)
        if problems and result.stderr:
            print('       stderr: ' + result.stderr.decode(errors='replace').strip())
        failures += bool(problems)
    print('%d of %d cases failed' % (failures, len(CASES)))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
