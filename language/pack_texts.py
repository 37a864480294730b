#!/usr/bin/env python3
"""Packs the string tables of a compiled resource file (windres -O res) into one text pack
(language/string_table.h), LZMA-compressed, for a program that carries its translations
compressed. Usage: pack_texts.py <in.res> <out.bin>

out.bin: the pack's size (4 bytes, little-endian), the 5-byte LZMA properties, the raw LZMA
stream (with its end marker), as the program's decoder reads it."""
import lzma
import struct
import sys

RT_STRING = 6


def read_id(data, at):
    """A resource type or name: 0xFFFF and a number, or a terminated UTF-16 name."""
    if struct.unpack_from('<H', data, at)[0] == 0xFFFF:
        return struct.unpack_from('<H', data, at + 2)[0], at + 4
    end = at
    while struct.unpack_from('<H', data, end)[0] != 0:
        end += 2
    return data[at:end].decode('utf-16-le'), end + 2


def string_blocks(data):
    """{language: {block number: bytes}} of every RT_STRING resource of a .res file."""
    tables, at = {}, 0
    while at + 8 <= len(data):
        size, header = struct.unpack_from('<II', data, at)
        kind, next_at = read_id(data, at + 8)
        name, next_at = read_id(data, next_at)
        next_at = (next_at + 3) & ~3
        language = struct.unpack_from('<H', data, next_at + 6)[0]
        body = data[at + header:at + header + size]
        if kind == RT_STRING and isinstance(name, int):
            tables.setdefault(language, {})[name] = body
        at = (at + header + size + 3) & ~3
    return tables


def text_pack(tables):
    languages = sorted(tables)
    head = struct.pack('<II', 0x31545854, len(languages))
    offset = 8 + 8 * len(languages)
    entries, blocks = b'', b''
    for language in languages:
        entries += struct.pack('<HHI', language, len(tables[language]), offset + len(blocks))
        for number in sorted(tables[language]):
            body = tables[language][number]
            blocks += struct.pack('<II', number, len(body)) + body + b'\0' * (-len(body) % 4)
    return head + entries + blocks


def main():
    pack = text_pack(string_blocks(open(sys.argv[1], 'rb').read()))
    # The "alone" format: 5 bytes of properties, 8 of size, then the stream. The texts are
    # UTF-16: no literal context, positions in 2-byte steps (as mksetup packs setup's texts).
    alone = lzma.compress(pack, format=lzma.FORMAT_ALONE,
                          filters=[{'id': lzma.FILTER_LZMA1, 'preset': 9 | lzma.PRESET_EXTREME, 'lc': 0, 'lp': 1,
                                    'pb': 1, 'nice_len': 273}])
    open(sys.argv[2], 'wb').write(struct.pack('<I', len(pack)) + alone[:5] + alone[13:])


main()
