#!/usr/bin/env python3
# Writes the code-page tables that the code-page tests check the converters
# against. They come from Python's own codecs, independent of ICU:
#   <codepage>.txt: one "BYTES CODEPOINTS [R]" line per byte sequence, in
#   hexadecimal, R where these are the only bytes that read as the characters
#   and the codec writes them back so (characters with two byte forms, such as
#   the NEC-selected and the IBM forms of 932's extensions, are written in one
#   form that converters choose differently: Windows and ICU write the IBM form);
#   every single byte that decodes, and for the double-byte code pages every
#   lead/trail pair that decodes in the rows listed below (whole rows, so the
#   vendor extensions are covered) plus a regular sample of all other rows.
# Regenerate: python3 Tests/Strings/CodePageTables/generate.py
import codecs, sys, os

PAGES = {
    # code page: (Python codec, rows checked whole)
    932: ("cp932", [0x81, 0x82, 0x83, 0x84, 0x87, 0x88, 0x98, 0x99, 0xEA, 0xED, 0xEE, 0xFA, 0xFB, 0xFC]),
    936: ("gbk", [0x81, 0xA1, 0xA2, 0xA8, 0xA9, 0xB0, 0xD7, 0xF7, 0xFE]),
    949: ("cp949", [0x81, 0x8C, 0xA1, 0xA4, 0xB0, 0xC6, 0xC8, 0xFD]),
    866: ("cp866", []),
    # the DOS pages: Python's tables are Microsoft's, which keep 0x1A, 0x1C
    # and 0x7F as the controls of the same number
    437: ("cp437", []), 720: ("cp720", []), 737: ("cp737", []), 775: ("cp775", []),
    850: ("cp850", []), 852: ("cp852", []), 855: ("cp855", []), 857: ("cp857", []),
    858: ("cp858", []), 860: ("cp860", []), 861: ("cp861", []), 862: ("cp862", []),
    863: ("cp863", []), 865: ("cp865", []), 869: ("cp869", []),
    10000: ("mac_roman", []),
}
SAMPLE_EVERY = 7

SOURCES = {}

def line(codec, raw, text):
    try:
        back = text.encode(codec) == raw and SOURCES.get(text, 0) == 1
    except UnicodeEncodeError:
        back = False
    return raw.hex().upper() + " " + ",".join("%04X" % ord(ch) for ch in text) + (" R" if back else "")

def decodes(codec, raw):
    try:
        text = raw.decode(codec)
    except UnicodeDecodeError:
        return None
    if "\ufffd" in text or len(text) != 1:
        return None
    return text

def main(folder):
    for page, (codec, whole_rows) in PAGES.items():
        SOURCES.clear()
        for raw in [bytes([b]) for b in range(0x100)] + [bytes([l, t]) for l in range(0x81, 0x100) for t in range(0x40, 0x100)]:
            if len(raw) == 2 and decodes(codec, raw[:1]) is not None:
                continue
            text = decodes(codec, raw)
            if text is not None:
                SOURCES[text] = SOURCES.get(text, 0) + 1
        lines = []
        for byte in range(0x100):
            text = decodes(codec, bytes([byte]))
            if text is not None:
                lines.append(line(codec, bytes([byte]), text))
        if whole_rows or page in (932, 936, 949):
            counter = 0
            for lead in range(0x81, 0x100):
                if decodes(codec, bytes([lead])) is not None:
                    continue
                for trail in range(0x40, 0x100):
                    raw = bytes([lead, trail])
                    text = decodes(codec, raw)
                    if text is None:
                        continue
                    counter += 1
                    if lead in whole_rows or counter % SAMPLE_EVERY == 0:
                        lines.append(line(codec, raw, text))
        with open(os.path.join(folder, "%d.txt" % page), "w") as out:
            out.write("# %s from Python %s codecs\n" % (codec, sys.version.split()[0]))
            out.write("\n".join(lines) + "\n")

main(sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__)))
