#!/usr/bin/env python3
"""Checks runner.exe's image: a 32-bit GUI program for i386 (PE32) that
imports from KERNEL32.dll, USER32.dll and ADVAPI32.dll only, and whose only resource is the
icon group 100 with a 32x32 and a 16x16 image of 16 colours (4 bits per
pixel, as a bitmap or PNG-compressed): no dialog, menu, string table,
version block or manifest. The image may be moved (DYNAMIC_BASE, with its
relocations), executes no data (NX_COMPAT, no section both writable and
executable) and has a correct checksum. With --machine x86_64, the same of
the x86-64 build's image (PE32+, AMD64).

Usage: check_image.py [--machine i386|x86_64] RUNNER_EXE
"""
import argparse
import struct
import sys
import zlib

import pefile

RT_ICON, RT_GROUP_ICON = 3, 14
DYNAMIC_BASE_AND_NX = 0x40 | 0x100
BASE_RELOCATION_ENTRY = 5
RELOCS_STRIPPED = 0x1
WRITE_AND_EXECUTE = 0x80000000 | 0x20000000
PNG_SIGNATURE = b'\x89PNG\r\n\x1a\n'
# System DLLs, which Windows always loads from the system folder.
IMPORTS = ['ADVAPI32.DLL', 'KERNEL32.DLL', 'USER32.DLL']

# Per machine: the format's name and optional header magic, the machine's
# name and code.
MACHINES = {'i386': ('PE32', 0x10b, 'i386', 0x14c),
            'x86_64': ('PE32+', 0x20b, 'AMD64', 0x8664)}


def png_problems(image, width, height):
    """What keeps `image` from being a whole PNG of width x height pixels
    in a palette of at most 16 colours, 4 bits per pixel."""
    chunks = []
    at = len(PNG_SIGNATURE)
    while at + 12 <= len(image):
        length, kind = struct.unpack_from('>I4s', image, at)
        data = image[at + 8:at + 8 + length]
        crc = image[at + 8 + length:at + 12 + length]
        if len(crc) != 4 or struct.unpack('>I', crc)[0] != zlib.crc32(kind + data):
            return ['PNG chunk %s is cut short or fails its CRC' % kind]
        chunks.append((kind, data))
        at += 12 + length
    kinds = [kind for kind, _ in chunks]
    if (at != len(image) or kinds[:1] != [b'IHDR'] or kinds[-1:] != [b'IEND']
            or len(chunks[0][1]) != 13):
        return ['PNG chunks %s do not run from IHDR to IEND' % kinds]
    w, h, depth, colour_type, compression, filtering, interlace = struct.unpack(
        '>IIBBBBB', chunks[0][1])
    problems = []
    if (w, h) != (width, height):
        problems.append('PNG header says %dx%d' % (w, h))
    if (depth, colour_type, compression, filtering, interlace) != (4, 3, 0, 0, 0):
        problems.append('PNG of bit depth %d, colour type %d (expected a 4-bit palette image)'
                        % (depth, colour_type))
    palette = b''.join(data for kind, data in chunks if kind == b'PLTE')
    if not palette or len(palette) % 3 or len(palette) // 3 > 16:
        problems.append('PNG palette of %d bytes, not 1 to 16 colours' % len(palette))
    try:
        pixels = zlib.decompress(b''.join(data for kind, data in chunks if kind == b'IDAT'))
    except zlib.error as error:
        return problems + ['PNG data does not expand: %s' % error]
    if len(pixels) != h * (1 + (w * 4 + 7) // 8):
        problems.append('PNG data expands to %d bytes, not %d rows of %d pixels'
                        % (len(pixels), h, w))
    return problems


def check(path, machine):
    problems = []
    pe = pefile.PE(path)
    form, magic, name, code = MACHINES[machine]
    if pe.OPTIONAL_HEADER.Magic != magic:
        problems.append('not %s (optional header magic 0x%x)' % (form, pe.OPTIONAL_HEADER.Magic))
    if pe.FILE_HEADER.Machine != code:
        problems.append('machine 0x%x, not %s' % (pe.FILE_HEADER.Machine, name))
    if pe.OPTIONAL_HEADER.Subsystem != 2:
        problems.append('subsystem %d, not Windows GUI (2)' % pe.OPTIONAL_HEADER.Subsystem)

    # Address space layout randomisation and no execution of data: both
    # flags, relocations to move the image with (x86-64 code may need none,
    # but they must not have been stripped), and no section that is both
    # writable and executable.
    flags = pe.OPTIONAL_HEADER.DllCharacteristics
    if flags & DYNAMIC_BASE_AND_NX != DYNAMIC_BASE_AND_NX:
        problems.append('DllCharacteristics 0x%x lacks DYNAMIC_BASE or NX_COMPAT (0x140)' % flags)
    relocations = pe.OPTIONAL_HEADER.DATA_DIRECTORY[BASE_RELOCATION_ENTRY].Size
    if pe.FILE_HEADER.Characteristics & RELOCS_STRIPPED or (machine == 'i386' and not relocations):
        problems.append('no base relocations')
    for section in pe.sections:
        if section.Characteristics & WRITE_AND_EXECUTE == WRITE_AND_EXECUTE:
            problems.append('section %s is writable and executable'
                            % section.Name.rstrip(b'\0').decode(errors='replace'))
    if pe.OPTIONAL_HEADER.CheckSum != pe.generate_checksum():
        problems.append('checksum 0x%x, not 0x%x' % (pe.OPTIONAL_HEADER.CheckSum, pe.generate_checksum()))

    dlls = sorted(entry.dll.decode().upper() for entry in getattr(pe, 'DIRECTORY_ENTRY_IMPORT', []))
    if dlls != IMPORTS:
        problems.append('imports from %s, not exactly %s' % (dlls, ', '.join(IMPORTS)))

    # Every resource as (type, name, language, data).
    resources = []
    root = getattr(pe, 'DIRECTORY_ENTRY_RESOURCE', None)
    for type_entry in root.entries if root else []:
        for name_entry in type_entry.directory.entries:
            for lang_entry in name_entry.directory.entries:
                data = pe.get_data(lang_entry.data.struct.OffsetToData, lang_entry.data.struct.Size)
                resources.append((type_entry.id, name_entry.id if name_entry.name is None
                                  else str(name_entry.name), lang_entry.id, data))
    groups = [r for r in resources if r[0] == RT_GROUP_ICON]
    icons = {r[1]: r[3] for r in resources if r[0] == RT_ICON}
    others = [r[:3] for r in resources if r[0] not in (RT_ICON, RT_GROUP_ICON)]
    if others:
        problems.append('resources other than the icon: %s (type, name, language)' % others)
    if [g[1] for g in groups] != [100]:
        problems.append('icon groups %s, expected exactly one with the identifier 100'
                        % [g[1] for g in groups])
    if len(groups) == 1:
        data = groups[0][3]
        reserved, kind, count = struct.unpack_from('<HHH', data)
        entries = [struct.unpack_from('<BBBBHHIH', data, 6 + 14 * i) for i in range(count)]
        sizes = sorted((e[0] or 256, e[1] or 256) for e in entries)
        if kind != 1 or sizes != [(16, 16), (32, 32)]:
            problems.append('icon group holds %s, expected a 32x32 and a 16x16 image' % sizes)
        for width, height, colours, _, planes, bits, size, ident in entries:
            image = icons.get(ident)
            if image is None:
                problems.append('icon %d of the group is missing' % ident)
                continue
            if bits != 4 or colours != 16:
                problems.append('%dx%d image: the group gives %d bits per pixel, %d colours; '
                                'expected 4 and 16' % (width, height, bits, colours))
            if image.startswith(PNG_SIGNATURE):
                problems += ['%dx%d image: %s' % (width, height, problem)
                             for problem in png_problems(image, width, height)]
                continue
            header = struct.unpack_from('<IiiHH', image)
            if header[4] != 4:
                problems.append('%dx%d image: %d bits per pixel; expected 4'
                                % (width, height, header[4]))
            if header[1] != width or header[2] != 2 * height:
                problems.append('%dx%d image: bitmap header says %dx%d'
                                % (width, height, header[1], header[2] // 2))
        if sorted(e[7] for e in entries) != sorted(icons):
            problems.append('icon images %s are not exactly those of the group %s'
                            % (sorted(icons), sorted(e[7] for e in entries)))
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--machine', choices=sorted(MACHINES), default='i386')
    parser.add_argument('image')
    args = parser.parse_args()
    problems = check(args.image, args.machine)
    for problem in problems:
        print('runner.exe: ' + problem)
    if not problems:
        form, _, name, _ = MACHINES[args.machine]
        print('runner.exe: %s, %s, GUI, DYNAMIC_BASE and NX_COMPAT, checksum, imports %s, '
              'one icon group 100' % (form, name, ', '.join(IMPORTS)))
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
