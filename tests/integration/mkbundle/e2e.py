#!/usr/bin/env python3
"""End to end: bundles written by mkbundle, run by the launcher.

The same cases run natively (runner, the native players, mkbundle) and under
Wine (runner.exe, the players as .exe, mkbundle.exe, each started through
driver.exe with an exact command line). Every run checks the launcher's exit
code, the player's report and that no extraction folder is left anywhere
the launcher could have put one.

Usage: e2e.py native --mkbundle M --runner R --player P --demo-player D --work DIR
                     [--win32-launcher RUNNER.EXE]
       e2e.py wine   --mkbundle M.exe --runner R.exe --player P.exe
                     --demo-player D.exe --work DIR --wine-run W --driver DRIVER.exe
       [--case NAME]...  runs only those cases
Exit code 77 (skipped) when Wine cannot run here; CI=true makes that a
failure (wine-run decides).
"""
import argparse
import glob
import os
import shutil
import struct
import subprocess
import sys
import time
import zlib

TRAILER = struct.Struct('<IHII64s4s')
SJIS_FOLDER = '表ソ dir'  # 0x95 0x5C and 0x83 0x5C: trail bytes that look like backslashes


class Skip(Exception):
    """A case that cannot run on this machine (a failure under CI=true)."""


class NotHere(Exception):
    """A case that has no meaning on this platform."""


def sample(size, seed):
    """Bytes that compress, but not to nothing."""
    out = bytearray()
    state = seed
    words = [b'the ', b'bundle ', b'player ', b'\x00\x01', b'\n', b'1234 ']
    while len(out) < size:
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        out += words[state % 6] if state % 7 else bytes([state >> 8 & 0xFF])
    return bytes(out[:size])


def write(path, data):
    with open(path, 'wb') as f:
        f.write(data)


def read(path):
    with open(path, 'rb') as f:
        return f.read()


def parse_report(path):
    """The test player's key=value lines (bytes), or None when it did not run."""
    if not os.path.exists(path):
        return None
    report = {}
    for line in read(path).split(b'\n'):
        if b'=' in line:
            key, value = line.split(b'=', 1)
            report.setdefault(key.decode(), []).append(value)
    return report


def walk(bundle):
    """(tag, data offset, trailer fields) in file order, as the launcher walks."""
    data = read(bundle)
    end, blocks = len(data), []
    while True:
        stored, method, content, reserved, name, tag = TRAILER.unpack_from(data, end - 82)
        if tag == b'END ':
            blocks.append((tag, 0, stored, method, content))
            return list(reversed(blocks))
        start = end - 82 - stored
        blocks.append((tag, start, stored, method, content))
        end = start


def tool(*command):
    """Runs a host tool (openssl, osslsigncode); fails the case on an error."""
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if result.returncode != 0:
        raise AssertionError('%s failed: %s' % (' '.join(command[:2]),
                                                result.stdout.decode(errors='replace')))
    return result.stdout


def append_raw_block(bundle, tag, name, data):
    """A block that mkbundle does not write (the launcher skips these)."""
    with open(bundle, 'ab') as f:
        f.write(data)
        f.write(TRAILER.pack(len(data), 0, len(data), zlib.crc32(data), name, tag))


class Platform:
    exe = ''
    code_page = None

    def __init__(self, args):
        self.args = args

    def mkbundle(self, *words, cwd=None):
        """mkbundle with its arguments; paths are given as ('path', host)."""
        command = self.prefix() + [os.path.abspath(self.args.mkbundle)] + [
            self.path(w[1]) if isinstance(w, tuple) else w for w in words]
        return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              env=self.environment(), cwd=cwd)

    def environment(self, extra=None):
        return dict(os.environ, **(extra or {}))

    def prefix(self):
        return []

    def leftovers(self, folders):
        found = []
        for folder in folders + self.system_folders():
            found += glob.glob(os.path.join(glob.escape(folder), 'vexplay*'))
        return found


class Native(Platform):
    separator = '/'

    @staticmethod
    def reported_line(line):
        """The layer splits the player's command line into its arguments, and
        the test player joins them again, unquoted (paths here hold no space)."""
        return ' '.join(line.replace('"', '').split())

    def path(self, host):
        return os.path.abspath(host)

    def system_folders(self):
        # Candidates 2 and 3 of this platform: TMPDIR (set per run) and /usr/share.
        return ['/usr/share']

    def start(self, bundle, arguments, env, cwd):
        environment = dict(os.environ, TMPDIR=os.path.join(cwd, 'tmp'), **env)
        os.makedirs(environment['TMPDIR'], exist_ok=True)
        # The native layer joins the process's arguments into the command line.
        words = arguments.split()
        program = os.path.abspath(bundle)
        if not self.runs_natively(bundle):
            # A bundle behind runner.exe: the native runner walks it as its own file.
            environment['RUNNER_TEST_MODULE_PATH'] = program
            program = os.path.abspath(self.args.runner)
        return subprocess.Popen([program] + words, env=environment, cwd=cwd,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    @staticmethod
    def runs_natively(bundle):
        with open(bundle, 'rb') as f:
            return f.read(4) == b'\x7fELF'

    def finish(self, process):
        out, err = process.communicate(timeout=120)
        return process.returncode


class Wine(Platform):
    exe = '.exe'
    separator = '\\'

    @staticmethod
    def reported_line(line):
        return line

    def prefix(self):
        return [self.args.wine_run]

    def path(self, host):
        return 'Z:' + os.path.abspath(host).replace('/', '\\')

    def prefix_folder(self):
        return subprocess.run([self.args.wine_run, '--prefix'], stdout=subprocess.PIPE,
                              env=self.environment()).stdout.decode().strip()

    def environment(self, extra=None):
        env = dict(os.environ, **(extra or {}))
        if self.code_page == 932:
            env['LC_ALL'] = 'ja_JP.UTF-8'
        return env

    def system_folders(self):
        drive_c = os.path.join(self.prefix_folder(), 'drive_c')
        return glob.glob(os.path.join(drive_c, 'users', '*', 'Temp')) + glob.glob(
            os.path.join(drive_c, 'users', '*', 'AppData', 'Local', 'Temp')) + [
            os.path.join(drive_c, 'windows')]

    def start(self, bundle, arguments, env, cwd):
        encoding = 'cp932' if self.code_page == 932 else 'cp1252'
        line = ('"%s" %s' % (self.path(bundle), arguments)).encode(encoding)
        command = [self.args.wine_run, self.args.driver, '--cwd', self.path(cwd)]
        for key, value in env.items():
            command += ['--env-hex', ('%s=%s' % (key, value)).encode(encoding).hex()]
        command += ['--cmd-hex', line.hex()]
        return subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                env=self.environment(getattr(self, 'extra_env', None)))

    def finish(self, process):
        out, err = process.communicate(timeout=300)
        if process.returncode in (77, 125) and b'wine-run:' in err:
            sys.stderr.write(err.decode(errors='replace'))
            sys.exit(process.returncode)
        text = out.strip()
        if not text.isdigit():
            raise AssertionError('driver failed: %r %r' % (out, err))
        return int(text)


class Cases:
    def __init__(self, platform, work):
        self.p = platform
        self.work = os.path.abspath(work)
        a = platform.args
        self.runner, self.player, self.demo = a.runner, a.player, a.demo_player
        self.player_name = 'player' + platform.exe
        self.document = sample(70000, 1)
        self.problems = []

    # ---- helpers -----------------------------------------------------------

    def check(self, condition, what):
        if not condition:
            self.problems.append(what)

    def folder(self, name):
        path = os.path.join(self.work, name)
        shutil.rmtree(path, ignore_errors=True)
        os.makedirs(path)
        return path

    def create(self, bundle, *words, player=None, name=None):
        player = player or self.player
        result = self.p.mkbundle('create', '-q', '-o', ('path', bundle), '--launcher',
                                 ('path', self.runner), '--player', ('path', player),
                                 '--name', '%s=%s' % (self.p.path(player), name or self.player_name),
                                 *words)
        if result.returncode != 0:
            raise AssertionError('mkbundle create failed: ' + result.stderr.decode(errors='replace'))
        return bundle

    def run(self, bundle, arguments='', env=None, cwd=None):
        """Runs the bundle; returns (exit code, report of the test player)."""
        folder = os.path.dirname(bundle)
        report = os.path.join(folder, 'report.txt')
        if os.path.exists(report):
            os.remove(report)
        code = self.p.finish(self.p.start(bundle, arguments,
                                          dict({'RUNNER_TEST_REPORT': self.p.path(report)},
                                               **(env or {})), cwd or folder))
        return code, parse_report(report)

    def clean(self, *folders):
        left = self.p.leftovers(list(folders) + [os.path.join(f, 'tmp') for f in folders])
        self.check(not left, 'left behind: %r' % left)

    def enc(self, text):
        """A path as the launcher and the player see it: ANSI code page bytes."""
        wine932 = isinstance(self.p, Wine) and self.p.code_page == 932
        return text.encode('cp932' if wine932 else 'utf-8')

    def expect_ran(self, code, report, bundle):
        self.check(code == 1, 'exit code %r, expected 1' % code)
        self.check(report is not None, 'the player did not run')
        return report or {}

    def extracted_path(self, folder, name=None):
        """Where the launcher puts a file (the player) of a bundle in `folder`."""
        return self.p.separator.join([self.p.path(folder), 'vexplay0']) + '\\' + (
            name or self.player_name)

    def check_command_line(self, report, line):
        """The player's whole command line, as the launcher wrote it."""
        want = self.enc(self.p.reported_line(line))
        self.check(report.get('cmdline') == [want],
                   'command line %r, expected %r' % (report.get('cmdline'), want))

    def extraction_folder(self, report):
        self_path = report.get('self', [b''])[0].replace(b'\\', b'/')
        return self_path.rsplit(b'/', 1)[0]

    # ---- cases -------------------------------------------------------------

    def case_stored_document(self):
        """A stored document read in place, an imploded player and a companion
        file beside it, the user's arguments."""
        d = self.folder('stored')
        write(os.path.join(d, 'doc.bin'), self.document)
        companion = sample(3000, 2)
        write(os.path.join(d, 'notes.txt'), companion)
        bundle = self.create(os.path.join(d, 'show' + self.p.exe), '--doc',
                             ('path', os.path.join(d, 'doc.bin')),
                             '--file', ('path', os.path.join(d, 'notes.txt')))
        doc = [b for b in walk(bundle) if b[0] == b'DOC '][0]
        code, report = self.run(bundle, '/x hello')
        report = self.expect_ran(code, report, bundle)
        self.check(report.get('arg', [])[:2] == [b'/x', b'hello'], 'arguments %r' % report.get('arg'))
        self.check(report.get('doc.kind') == [b'inplace'], 'document %r' % report.get('doc.kind'))
        self.check(report.get('doc.offset') == [str(doc[1]).encode()], 'offset %r, expected %d'
                   % (report.get('doc.offset'), doc[1]))
        self.check(report.get('doc.head') == [self.document[:64].hex().encode()], 'document head')
        self.check_command_line(report, '"%s" /x hello /bnd:%d "%s"' % (
            self.extracted_path(d), doc[1], self.p.path(bundle)))
        self.check(self.extraction_folder(report).endswith(self.enc('/vexplay0')),
                   'extraction folder %r' % report.get('self'))
        siblings = sorted(report.get('sibling', []))
        expected = sorted([b'notes.txt %d' % len(companion),
                           b'%s %d' % (self.player_name.encode(), os.path.getsize(self.player))])
        self.check(siblings == expected, 'siblings %r, expected %r' % (siblings, expected))
        self.clean(d)

    def case_imploded_document(self):
        """An imploded document, extracted; its path has a space and is not quoted."""
        d = self.folder('imploded')
        source = os.path.join(d, 'doc.bin')
        write(source, b'RUNNER DEMO ' + self.document)
        bundle = self.create(os.path.join(d, 'show' + self.p.exe), '--implode-doc', '--doc',
                             ('path', source), '--name', '%s=my doc.txt' % self.p.path(source),
                             player=self.demo)
        report = os.path.join(d, 'demo.txt')
        code, _ = self.run(bundle, 'one two', {'DEMO_PLAYER_REPORT': self.p.path(report)})
        self.check(code == 1, 'exit code %r' % code)
        text = read(report).decode('utf-8', 'replace') if os.path.exists(report) else ''
        self.check('arguments: [one two]' in text, 'arguments in %r' % text)
        self.check('argument text: [one two %s]' % self.extracted_path(d, 'my doc.txt') in text,
                   'argument text in %r' % text)
        self.check('document: extracted, ' in text and 'vexplay0\\my doc.txt' in text,
                   'document in %r' % text)
        self.check('document head: "RUNNER DEMO ' in text, 'document head in %r' % text)
        self.check('  my doc.txt  %d bytes' % (len(self.document) + 12) in text, 'files in %r' % text)
        self.clean(d)

    def case_companions(self):
        """FILE, PROG, SLIB and LIBY blocks land next to the player."""
        d = self.folder('companions')
        files = {'notes.txt': ('--file', 100), 'tool.exe': ('--prog', 30000),
                 'shared.dll': ('--slib', 5000), 'lib.dll': ('--liby', 1)}
        words = []
        for i, (name, (option, size)) in enumerate(sorted(files.items())):
            write(os.path.join(d, name), sample(size, 10 + i))
            words += [option, ('path', os.path.join(d, name))]
        bundle = self.create(os.path.join(d, 'show' + self.p.exe), *words)
        code, report = self.run(bundle)
        report = self.expect_ran(code, report, bundle)
        siblings = sorted(report.get('sibling', []))
        expected = sorted([b'%s %d' % (n.encode(), s) for n, (_, s) in files.items()] +
                          [b'%s %d' % (self.player_name.encode(), os.path.getsize(self.player))])
        self.check(siblings == expected, 'siblings %r, expected %r' % (siblings, expected))
        self.clean(d)

    def case_skipped_tags(self):
        """DIB4, DIB8, INFO and INST blocks are stepped over."""
        d = self.folder('skipped')
        bundle = self.create(os.path.join(d, 'show' + self.p.exe))
        for tag in (b'DIB4', b'DIB8', b'INFO', b'INST'):
            append_raw_block(bundle, tag, tag.lower() + b'.bin', sample(3000, tag[3]))
        verify = self.p.mkbundle('verify', ('path', bundle))
        self.check(verify.returncode == 0, 'verify: %r' % verify.stderr)
        code, report = self.run(bundle)
        report = self.expect_ran(code, report, bundle)
        self.check(len(report.get('sibling', [])) == 1, 'siblings %r' % report.get('sibling'))
        self.clean(d)

    def case_codecs(self):
        """Both literal modes and every dictionary size."""
        d = self.folder('codecs')
        write(os.path.join(d, 'doc.bin'), self.document)
        for mode in ('binary', 'ascii'):
            for size in ('1024', '2048', '4096'):
                bundle = self.create(os.path.join(d, 'show-%s-%s%s' % (mode, size, self.p.exe)),
                                     '--mode', mode, '--dict', size, '--implode-doc', '--doc',
                                     ('path', os.path.join(d, 'doc.bin')))
                listing = self.p.mkbundle('list', ('path', bundle)).stdout
                self.check(b'imploded %s %s' % (mode.encode(), size.encode()) in listing,
                           'list shows %r' % listing)
                code, report = self.run(bundle)
                report = self.expect_ran(code, report, bundle)
                self.check(report.get('doc.head') == [self.document[:64].hex().encode()],
                           '%s %s: document head' % (mode, size))
                self.check(b'%s %d' % (self.player_name.encode(), os.path.getsize(self.player))
                           in report.get('sibling', []), '%s %s: player size' % (mode, size))
                self.clean(d)

    def case_keep(self):
        """/k as an argument keeps the extraction folder and is not passed on; inside
        another argument the same letters stay."""
        d = self.folder('keep')
        bundle = self.create(os.path.join(d, 'show' + self.p.exe))
        code, report = self.run(bundle, 'a /k D:/kits/b')
        report = self.expect_ran(code, report, bundle)
        self.check(report.get('arg') == [b'a', b'D:/kits/b'], 'arguments %r' % report.get('arg'))
        # The option's two bytes are taken out of the text; no document follows.
        self.check_command_line(report, '"%s" a  D:/kits/b ' % self.extracted_path(d))
        kept = os.path.join(d, 'vexplay0')
        self.check(os.listdir(kept) == [self.player_name] if os.path.isdir(kept) else False,
                   'kept folder: %r' % (os.listdir(kept) if os.path.isdir(kept) else None))
        shutil.rmtree(kept, ignore_errors=True)
        self.clean(d)

    def case_verify_flipped_byte(self):
        """verify rejects a bundle with one byte of a block flipped, naming the block."""
        d = self.folder('flipped')
        write(os.path.join(d, 'doc.bin'), self.document)
        bundle = self.create(os.path.join(d, 'show' + self.p.exe), '--doc',
                             ('path', os.path.join(d, 'doc.bin')))
        self.check(self.p.mkbundle('verify', ('path', bundle)).returncode == 0, 'good bundle')
        for tag in (b'DOC ', b'PLAY', b'END '):
            block = [b for b in walk(bundle) if b[0] == tag][0]
            data = bytearray(read(bundle))
            data[block[1] + block[2] // 2] ^= 0x04
            bad = os.path.join(d, 'bad' + self.p.exe)
            write(bad, bytes(data))
            result = self.p.mkbundle('verify', ('path', bad))
            self.check(result.returncode == 1, '%s: verify exit code %d' % (tag, result.returncode))
            named = [line for line in result.stderr.split(b'\n') if b': block ' in line]
            self.check(named and b'(' + tag.strip() in named[0],
                       '%s: verify says %r' % (tag, result.stderr))

    def case_signed(self):
        """Signed with osslsigncode, a bundle runs as it did unsigned (stored and
        imploded document); osslsigncode verify passes and mkbundle verify and
        list say that it is signed."""
        if not isinstance(self.p, Wine):
            raise NotHere('the native runner is an ELF file, which cannot be signed; the '
                          "launcher's unit tests walk signed bundles natively")
        d = self.folder('signed')
        key, cert = os.path.join(d, 'key.pem'), os.path.join(d, 'cert.pem')
        tool('openssl', 'req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key,
             '-out', cert, '-days', '2', '-subj', '/CN=runner test')
        source = os.path.join(d, 'doc.bin')
        write(source, self.document)
        for kind, words in (('stored', []), ('imploded', ['--implode-doc'])):
            bundle = self.create(os.path.join(d, 'show-%s%s' % (kind, self.p.exe)), *words,
                                 '--doc', ('path', source))
            code, unsigned = self.run(bundle, 'one /x two')
            unsigned = self.expect_ran(code, unsigned, bundle)
            # Signed in place: the player's command line names the bundle.
            tool('osslsigncode', 'sign', '-certs', cert, '-key', key, '-n', 'runner test',
                 '-in', bundle, '-out', bundle + '.signed')
            os.replace(bundle + '.signed', bundle)
            tool('osslsigncode', 'verify', '-CAfile', cert, '-in', bundle)
            verify = self.p.mkbundle('verify', ('path', bundle))
            self.check(verify.returncode == 0 and b'signed: a certificate table of ' in verify.stdout,
                       '%s: mkbundle verify: %r %r' % (kind, verify.stdout, verify.stderr))
            listing = self.p.mkbundle('list', ('path', bundle))
            self.check(listing.returncode == 0 and b'signed: a certificate table of ' in listing.stdout,
                       '%s: mkbundle list: %r %r' % (kind, listing.stdout, listing.stderr))
            code, report = self.run(bundle, 'one /x two')
            report = self.expect_ran(code, report, bundle)
            for field in ('cmdline', 'doc.kind', 'doc.head'):
                self.check(report.get(field) == unsigned.get(field), '%s: %s %r, unsigned %r'
                           % (kind, field, report.get(field), unsigned.get(field)))
        self.clean(d)

    def case_command_line(self):
        """Block order, --name, refusals with a message, --help of every subcommand."""
        d = self.folder('command-line')
        for name in ('a.txt', 'b.dll', 'c.exe'):
            write(os.path.join(d, name), sample(500, len(name)))
        bundle = self.create(os.path.join(d, 'show' + self.p.exe),
                             '--liby', ('path', os.path.join(d, 'b.dll')),
                             '--file', ('path', os.path.join(d, 'a.txt')),
                             '--prog', ('path', os.path.join(d, 'c.exe')),
                             '--name', '%s=renamed.exe' % self.p.path(os.path.join(d, 'c.exe')))
        tags = [b[0] for b in walk(bundle)]
        self.check(tags == [b'END ', b'LIBY', b'FILE', b'PROG', b'PLAY'], 'order %r' % tags)
        listing = self.p.mkbundle('list', ('path', bundle)).stdout
        self.check(b'renamed.exe' in listing and b'c.exe' not in listing, 'list: %r' % listing)
        # Exit code 1 for inputs that cannot be bundled, 2 for a wrong command line.
        for words, message, code in (
                (['--file', ('path', os.path.join(d, 'missing'))], b'no such file', 1),
                (['--name', 'nothing=x'], b'no block is read from', 1),
                (['--file', ('path', os.path.join(d, 'a.txt')), '--name',
                  '%s=a:b' % self.p.path(os.path.join(d, 'a.txt'))], b'bare', 1),
                (['--dict', '8192'], b'8192', 2),
                (['--no-such-option'], b'--no-such-option', 2)):
            result = self.p.mkbundle('create', '-o', ('path', os.path.join(d, 'x' + self.p.exe)),
                                     '--launcher', ('path', self.runner), '--player',
                                     ('path', self.player), *words)
            self.check(result.returncode == code and message in result.stderr,
                       '%r: exit code %d, %r' % (words, result.returncode, result.stderr))
            self.check(not os.path.exists(os.path.join(d, 'x' + self.p.exe)), 'wrote a bundle')
        # A name longer than 11 bytes: a note on stderr, unless --folder-limit
        # makes it a refusal.
        long_name = ['-o', ('path', os.path.join(d, 'x' + self.p.exe)), '--launcher',
                     ('path', self.runner), '--player', ('path', self.player), '--name',
                     '%s=vcruntime140.dll' % self.p.path(self.player)]
        result = self.p.mkbundle('create', '--folder-limit', '247', *long_name)
        self.check(result.returncode == 1 and b'only 11 fit' in result.stderr and
                   not os.path.exists(os.path.join(d, 'x' + self.p.exe)),
                   '--folder-limit 247: exit code %d, %r' % (result.returncode, result.stderr))
        for words in (['create'] + long_name, ['verify', long_name[1]]):
            result = self.p.mkbundle(*words)
            self.check(result.returncode == 0 and result.stderr.count(b'\n') == 1 and
                       b"note: the name 'vcruntime140.dll' (16 bytes)" in result.stderr,
                       '%s: exit code %d, %r' % (words[0], result.returncode, result.stderr))
        for command in ('create', 'list', 'verify', 'extract'):
            result = self.p.mkbundle(command, '--help')
            self.check(result.returncode == 0 and b'Usage' in result.stdout,
                       '%s --help: %r' % (command, result.stdout[:200]))
        result = self.p.mkbundle('--version')
        self.check(result.returncode == 0 and result.stdout.startswith(b'mkbundle ') and
                   result.stdout.split()[1] in self.p.mkbundle('--help').stdout,
                   '--version: %r' % result.stdout)
        result = self.p.mkbundle('extract', ('path', bundle), '-d', ('path', os.path.join(d, 'out')))
        self.check(result.returncode == 0 and sorted(os.listdir(os.path.join(d, 'out'))) ==
                   sorted(['a.txt', 'b.dll', 'renamed.exe', self.player_name]),
                   'extract: %r' % result.stdout)
        self.check(self.p.mkbundle('verify', ('path', self.runner)).returncode == 1,
                   'verify takes the bare launcher for a bundle')

    def case_default_launcher(self):
        """create without --launcher takes the runner.exe beside mkbundle.exe on
        Windows, the win32 build's for mkbundle in its build folder, never the one
        in the current folder; the bundle runs."""
        d = self.folder('default-launcher')
        write(os.path.join(d, 'runner.exe'), b'a decoy in the current folder')
        launcher = self.runner if isinstance(self.p, Wine) else self.p.args.win32_launcher
        bundle = os.path.join(d, 'show' + self.p.exe)
        result = self.p.mkbundle('create', '-o', ('path', bundle), '--player', ('path', self.player),
                                 '--name', '%s=%s' % (self.p.path(self.player), self.player_name),
                                 cwd=d)
        if not launcher or not os.path.exists(launcher):
            # No win32 build beside this one: the message says where mkbundle looked.
            self.check(result.returncode == 1 and b'--launcher' in result.stderr and
                       launcher.encode() in result.stderr, 'without a launcher: %r' % result.stderr)
            self.check(not os.path.exists(bundle), 'wrote a bundle')
            return
        self.check(result.returncode == 0, 'create: %r' % result.stderr)
        self.check(b'launcher: ' + self.p.path(launcher).encode() in result.stdout,
                   'create says %r' % result.stdout)
        image = read(launcher)
        self.check(read(bundle)[:len(image)] == image, 'the bundle does not begin with %s' % launcher)
        code, report = self.run(bundle, 'x')
        report = self.expect_ran(code, report, bundle)
        self.check(report.get('arg') == [b'x'], 'arguments %r' % report.get('arg'))
        self.clean(d)

    def case_interrupted(self):
        """SIGINT while mkbundle compresses: no bundle, no temporary file."""
        if isinstance(self.p, Wine):
            raise NotHere('signals reach Windows programs only as console events')
        d = self.folder('interrupted')
        big = os.path.join(d, 'big.bin')
        write(big, sample(1 << 20, 5) * 48)  # beyond the window, as costly as new data
        write(os.path.join(d, 'show'), b'old bundle')
        process = subprocess.Popen([self.p.args.mkbundle, 'create', '-q', '-o', os.path.join(d, 'show'),
                                    '--launcher', self.runner, '--player', big],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        deadline = time.time() + 60
        while not glob.glob(os.path.join(d, '.show.mkbundle-*')) and time.time() < deadline:
            time.sleep(0.01)
        time.sleep(0.2)
        process.send_signal(2)
        out, err = process.communicate(timeout=60)
        self.check(process.returncode == 130, 'exit code %d: %r' % (process.returncode, err))
        self.check(b'interrupted' in err, 'message %r' % err)
        self.check(sorted(os.listdir(d)) == ['big.bin', 'show'], 'left: %r' % os.listdir(d))
        self.check(read(os.path.join(d, 'show')) == b'old bundle', 'the old bundle changed')

    def case_two_at_once(self):
        """Two launches in one folder at once take vexplay0 and vexplay1."""
        d = self.folder('concurrent')
        bundle = self.create(os.path.join(d, 'show' + self.p.exe), player=self.demo)
        go = os.path.join(d, 'go')
        reports = [os.path.join(d, 'demo%d.txt' % i) for i in range(2)]
        processes = []
        for report in reports:
            env = {'DEMO_PLAYER_REPORT': self.p.path(report), 'DEMO_PLAYER_WAIT': self.p.path(go)}
            processes.append(self.p.start(bundle, '', env, d))
            deadline = time.time() + 60
            while not os.path.exists(report) and time.time() < deadline:
                time.sleep(0.05)
        write(go, b'')
        codes = [self.p.finish(p) for p in processes]
        self.check(codes == [1, 1], 'exit codes %r' % codes)
        texts = [read(r).decode('utf-8', 'replace') if os.path.exists(r) else '' for r in reports]
        self.check('vexplay0' in texts[0].split('\n')[0], 'first: %r' % texts[0][:200])
        self.check('vexplay1' in texts[1].split('\n')[0], 'second: %r' % texts[1][:200])
        self.clean(d)

    def case_double_byte_folder(self):
        """A bundle in a folder whose name holds double-byte characters whose
        trail bytes are backslashes (code page 932 under Wine)."""
        d = self.folder(SJIS_FOLDER)
        ascii_folder = self.folder('double-byte-staging')
        write(os.path.join(ascii_folder, 'doc.bin'), b'RUNNER DEMO ' + self.document)
        # Written in an ASCII folder and moved: the bundle does not care where it lies.
        staged = self.create(os.path.join(ascii_folder, 'show' + self.p.exe), '--doc',
                             ('path', os.path.join(ascii_folder, 'doc.bin')), player=self.demo)
        bundle = os.path.join(d, 'show' + self.p.exe)
        shutil.move(staged, bundle)
        offset = [b for b in walk(bundle) if b[0] == b'DOC '][0][1]
        report = os.path.join(self.work, 'double-byte-report.txt')
        if os.path.exists(report):
            os.remove(report)
        self.p.code_page = 932
        try:
            code = self.p.finish(self.p.start(bundle, 'x', {'DEMO_PLAYER_REPORT': self.p.path(report)},
                                              self.work))
            player = self.enc(self.p.separator.join([self.p.path(d), 'vexplay0', self.player_name]))
            document = self.enc(self.p.path(bundle))
        finally:
            self.p.code_page = None
        self.check(code == 1, 'exit code %r' % code)
        lines = read(report).split(b'\n') if os.path.exists(report) else []
        self.check(b'demo player: ' + player in lines, 'player at %r, expected %r' % (lines[:1], player))
        self.check(b'document: in place, %s at offset %d' % (document, offset) in lines,
                   'document %r' % lines[3:4])
        self.check(b'document head: "RUNNER DEMO ' in b'\n'.join(lines), 'document head')
        self.clean(d)

    def case_small_drive(self):
        """A drive without room for the player: the launcher passes it over
        (Windows: to the temporary folder) or fails cleanly (natively, where the
        layer sees one drive), and leaves nothing behind."""
        if os.geteuid() != 0:
            raise Skip('needs root to mount a small tmpfs')
        d = self.folder('small')
        mount = os.path.join(d, 'drive')
        os.makedirs(mount)
        bundle = self.create(os.path.join(d, 'show' + self.p.exe), '--store')
        size = os.path.getsize(bundle)
        # Room for the bundle, not for the player beside it.
        limit = (size // 4096 + 4) * 4096
        if subprocess.run(['mount', '-t', 'tmpfs', '-o', 'size=%d' % limit, 'tmpfs', mount]).returncode:
            raise Skip('cannot mount a tmpfs here')
        try:
            small = os.path.join(mount, 'show' + self.p.exe)
            shutil.copy2(bundle, small)
            if isinstance(self.p, Wine):
                self.small_drive_wine(mount, small)
            else:
                os.makedirs(os.path.join(mount, 'tmp'))
                code, report = self.run(small, cwd=mount)
                self.check(code == 0, 'exit code %r, expected 0' % code)
                self.check(report is None, 'the player ran')
                self.clean(mount)
        finally:
            subprocess.run(['umount', mount])

    def small_drive_wine(self, mount, small):
        # A copy of the booted prefix with the small drive as E:.
        prefix = self.p.prefix_folder()
        copy = os.path.join(self.work, 'prefix-small')
        shutil.rmtree(copy, ignore_errors=True)
        subprocess.run(['cp', '-al', prefix, copy], check=True)
        device = os.path.join(copy, 'dosdevices', 'e:')
        if os.path.lexists(device):
            os.remove(device)
        os.symlink(mount, device)
        self.p.extra_env = {'RUNNER_WINEPREFIX': copy}
        original_path = self.p.path
        self.p.path = lambda host: ('E:' + host[len(mount):].replace('/', '\\')
                                    if host.startswith(mount + '/') else original_path(host))
        try:
            report_host = os.path.join(self.work, 'small-report.txt')
            if os.path.exists(report_host):
                os.remove(report_host)
            code = self.p.finish(self.p.start(small, '', {
                'RUNNER_TEST_REPORT': original_path(report_host)}, mount))
            report = parse_report(report_host) or {}
            self.check(code == 1, 'exit code %r, expected 1' % code)
            folder = self.extraction_folder(report)
            self.check(b'/Temp/vexplay' in folder or b'/temp/vexplay' in folder.lower(),
                       'extracted into %r, expected the temporary folder' % folder)
            left = glob.glob(os.path.join(mount, 'vexplay*')) + glob.glob(
                os.path.join(copy, 'drive_c', 'users', '*', 'Temp', 'vexplay*')) + glob.glob(
                os.path.join(copy, 'drive_c', 'users', '*', 'AppData', 'Local', 'Temp', 'vexplay*'))
            self.check(not left, 'left behind: %r' % left)
        finally:
            self.p.path = original_path
            subprocess.run([self.p.args.wine_run, '--stop'], env=dict(os.environ, RUNNER_WINEPREFIX=copy))
            self.p.extra_env = None
            shutil.rmtree(copy, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('platform', choices=['native', 'wine'])
    for option in ('--mkbundle', '--runner', '--player', '--demo-player', '--work'):
        parser.add_argument(option, required=True)
    parser.add_argument('--wine-run')
    parser.add_argument('--driver')
    parser.add_argument('--win32-launcher')
    parser.add_argument('--case', action='append')
    args = parser.parse_args()
    platform = Native(args) if args.platform == 'native' else Wine(args)
    if args.platform == 'wine':
        check = subprocess.run([args.wine_run, '--check'])
        if check.returncode:
            return check.returncode
        subprocess.run([args.wine_run, '--boot'], check=True)
    os.makedirs(args.work, exist_ok=True)
    cases = Cases(platform, args.work)
    names = [n[5:] for n in dir(Cases) if n.startswith('case_')]
    failed = 0
    for name in names:
        if args.case and name not in args.case:
            continue
        cases.problems = []
        try:
            getattr(cases, 'case_' + name)()
        except NotHere as reason:
            print('n/a    %s: %s' % (name, reason))
            continue
        except Skip as skip:
            if os.environ.get('CI') == 'true':
                cases.problems.append('skipped under CI=true: %s' % skip)
            else:
                print('skip   %s: %s' % (name, skip))
                continue
        except Exception as error:  # a case that breaks is a failure, not the end of the run
            cases.problems.append('%s: %s' % (type(error).__name__, error))
        print('%-6s %s' % ('ok' if not cases.problems else 'FAILED', name))
        for problem in cases.problems:
            print('       ' + problem)
        failed += bool(cases.problems)
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
