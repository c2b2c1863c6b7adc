#!/usr/bin/env python3
"""mkbundle's own help texts, arranged for help2man, which runs this in
mkbundle's place: man_help.py MKBUNDLE --help | --version.

The top help gives the synopsis, the description and the options; each
subcommand's --help follows under SUBCOMMANDS (its usage line, what it does,
its arguments and options, less the help options); the top help's closing
lines end the page, "Exit status:" as a section of its own and the examples
verbatim. Only the order and the headings change: every word comes from
mkbundle.
"""
import re
import subprocess
import sys


def help_text(mkbundle, *words):
    result = subprocess.run([mkbundle, *words], stdout=subprocess.PIPE, check=True,
                            universal_newlines=True)
    # The usage lines name the program as it was started.
    return result.stdout.replace(mkbundle, 'mkbundle')


def blocks(text):
    """{heading: lines} of the paragraphs that start with "Heading:"; the
    lines before the first heading are under ''."""
    found, heading = {'': []}, ''
    for line in text.rstrip('\n').split('\n'):
        match = re.fullmatch(r'(\S[^:]*):', line)
        if match:
            heading = match.group(1)
            found[heading] = []
        elif line or found[heading]:
            found[heading].append(line)
    return {key: '\n'.join(lines).strip('\n') for key, lines in found.items()}


def main():
    mkbundle, option = sys.argv[1], sys.argv[2]
    if option != '--help':
        sys.stdout.write(help_text(mkbundle, option))
        return 0
    top = blocks(help_text(mkbundle, '--help'))
    names = [line.split()[0] for line in top['Subcommands'].split('\n')]
    intro = top[''].split('\n')  # description, usage
    usage = [line for line in intro if line.startswith('Usage:')]
    description = [line for line in intro if not line.startswith('Usage:')]
    out = usage[:]
    subcommands = []
    for name in names:
        lines = help_text(mkbundle, name, '--help').rstrip('\n').split('\n')
        at = next(i for i, line in enumerate(lines) if line.startswith('Usage: '))
        out.append('  or:  ' + lines[at][len('Usage: '):])
        sub = blocks('\n'.join(lines[at + 1:]))
        subcommands += ['%s:' % lines[at][len('Usage: '):], ' ' + ' '.join(lines[:at]), '']
        # Less the help options, which the top's OPTIONS give.
        sub['Options'] = '\n'.join(line for line in sub.get('Options', '').split('\n')
                                   if not re.match(r'  (-h,--help|--help-all) ', line))
        for heading in ('Positionals', 'Options'):
            if sub.get(heading):
                subcommands += [sub[heading], '']
    out += [''] + description + ['', 'Options:', top['Options'], '', '*Subcommands*'] + subcommands
    out += ['*Exit status*', top['Exit status'], '', 'Examples:']
    # Commands verbatim (help2man's "$ " lines), each followed by what it does.
    for line in top['Examples'].split('\n'):
        out.append(re.sub(r'^  mkbundle ', '  $ mkbundle ', line))
    sys.stdout.write('\n'.join(out) + '\n')
    return 0


if __name__ == '__main__':
    sys.exit(main())
