#!/usr/bin/python3
"""Makes the bundled fonts under fonts/ from Debian's font packages; run by hand, not by the build.

Debian packages it reads (install them first):
    apt-get install fonts-inter fonts-noto-cjk fonts-noto-cjk-extra python3-fonttools qt6-translations-l10n

- Inter-{Regular,Medium,Bold}.ttf: Inter from fonts-inter, its CFF outlines turned into TrueType ones.
- NotoSansSC-{Regular,Medium,Bold}.otf: the Simplified Chinese face of the Noto CJK collections (Regular and
  Bold from fonts-noto-cjk, Medium from fonts-noto-cjk-extra),
  subset to ASCII/Latin-1, general punctuation, CJK punctuation, full-width forms, the whole GB2312 set
  (which fontconfig needs to report the face as Chinese), every other character that the QML documents hold
  today and every one of Qt's Chinese catalogues of its widgets and QML types (the app shows Qt's file
  dialogs in the interface language), and named "Noto Sans SC".
- OFL-Inter.txt, OFL-NotoSansSC.txt: the fonts' licence (SIL OFL 1.1) with each font's copyright line.

Usage: /usr/bin/python3 tools/fonts/make-fonts.py  (from the repository root, or pass the root as argument)
"""

import pathlib
import re
import struct
import sys

from fontTools import subset
from fontTools.pens.cu2quPen import Cu2QuPen
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTCollection, TTFont, newTable

INTER_DIR = pathlib.Path("/usr/share/fonts/opentype/inter")
NOTO_DIR = pathlib.Path("/usr/share/fonts/opentype/noto")
QT_TRANSLATIONS_DIR = pathlib.Path("/usr/share/qt6/translations")
QT_CATALOGUES = [f"{module}_{language}.qm" for module in ("qtbase", "qtdeclarative") for language in ("zh_CN", "zh_TW")]
INTER_COPYRIGHT_FILE = pathlib.Path("/usr/share/doc/fonts-inter/copyright")
WEIGHTS = ("Regular", "Medium", "Bold")


def cff_to_truetype(font):
    """Replaces the CFF outlines by quadratic glyf outlines (what a .ttf file holds)."""
    glyph_order = font.getGlyphOrder()
    glyph_set = font.getGlyphSet()
    glyf = newTable("glyf")
    glyf.glyphOrder = glyph_order
    glyf.glyphs = {}
    for name in glyph_order:
        pen = TTGlyphPen(glyph_set)
        glyph_set[name].draw(Cu2QuPen(pen, 1.0, reverse_direction=True))
        glyf.glyphs[name] = pen.glyph()
    font["loca"] = newTable("loca")
    font["glyf"] = glyf
    del font["CFF "]
    glyf.compile(font)
    hmtx = font["hmtx"]
    for name, glyph in glyf.glyphs.items():
        if hasattr(glyph, "xMin"):
            hmtx[name] = (hmtx[name][0], glyph.xMin)
    maxp = newTable("maxp")
    maxp.tableVersion = 0x00010000
    maxp.maxZones = 1
    for field in ("maxTwilightPoints", "maxStorage", "maxFunctionDefs", "maxInstructionDefs",
                  "maxStackElements", "maxSizeOfInstructions", "maxComponentElements"):
        setattr(maxp, field, 0)
    font["maxp"] = maxp
    maxp.compile(font)
    post = font["post"]
    post.formatType = 2.0
    post.extraNames = []
    post.mapping = {}
    post.glyphOrder = glyph_order
    font.sfntVersion = "\000\001\000\000"


def gb2312():
    """Every character of GB2312: symbols, pinyin, kana, Greek, Cyrillic and the hanzi."""
    chars = set()
    for row in range(0xA1, 0xF8):
        for cell in range(0xA1, 0xFF):
            try:
                chars.add(bytes((row, cell)).decode("gb2312"))
            except UnicodeDecodeError:
                pass
    return chars


def qml_characters(root):
    chars = set()
    for path in sorted((root / "qml").glob("*")):
        if path.suffix in (".qml", ".js"):
            chars.update(c for c in path.read_text(encoding="utf-8") if ord(c) >= 0x2E80)
    return chars


def qm_translations(path):
    """The translated texts of a Qt catalogue (.qm): the UTF-16 strings of its messages section."""
    data = path.read_bytes()
    pos = 16  # the magic number
    texts = []
    while pos < len(data):
        tag, length = data[pos], struct.unpack(">I", data[pos + 1:pos + 5])[0]
        body = data[pos + 5:pos + 5 + length]
        pos += 5 + length
        if tag != 0x69:  # messages
            continue
        at = 0
        while at < len(body):
            field = body[at]
            at += 1
            if field == 1:  # end of a message
                continue
            if field == 5:  # a hash, no length
                at += 4
                continue
            size = struct.unpack(">I", body[at:at + 4])[0]
            at += 4
            if size == 0xFFFFFFFF:
                continue
            if field == 3:  # a translation
                texts.append(body[at:at + size].decode("utf-16-be"))
            at += size
    return texts


def qt_characters():
    chars = set()
    for name in QT_CATALOGUES:
        for text in qm_translations(QT_TRANSLATIONS_DIR / name):
            chars.update(c for c in text if ord(c) >= 0x2E80)
    return chars


def noto_codepoints(root):
    points = set(range(0x20, 0x7F)) | set(range(0xA0, 0x100))
    points |= set(range(0x2000, 0x2070))  # general punctuation
    points |= set(range(0x3000, 0x3040))  # CJK symbols and punctuation
    points |= set(range(0xFF00, 0xFFF0))  # full-width forms
    points |= {ord(c) for c in gb2312() | qml_characters(root) | qt_characters()}
    return points


def rename(font, family, style):
    full = f"{family} {style}"
    ps_name = f"{family.replace(' ', '')}-{style}"
    name = font["name"]
    name.names = [n for n in name.names if n.nameID not in (1, 2, 3, 4, 6, 16, 17, 18)]
    version = font["head"].fontRevision
    for ident, text in ((1, family), (2, style), (3, f"{version:.3f};{ps_name}"), (4, full), (6, ps_name)):
        name.setName(text, ident, 3, 1, 0x409)
        name.setName(text, ident, 1, 0, 0)
    if "CFF " not in font:
        return
    cff = font["CFF "].cff
    cff.fontNames = [ps_name]
    top = cff.topDictIndex[0]
    for attr, value in (("FamilyName", family), ("FullName", full)):
        if hasattr(top, attr):
            setattr(top, attr, value)


def noto_face(weight):
    path = str(NOTO_DIR / f"NotoSansCJK-{weight}.ttc")
    for index, face in enumerate(TTCollection(path, lazy=True).fonts):
        # A weight other than Regular and Bold names its family in the typographic name (ID 16).
        names = face["name"]
        if (names.getDebugName(16) or names.getDebugName(1)) == "Noto Sans CJK SC":
            return TTFont(path, fontNumber=index, recalcTimestamp=False)
    raise SystemExit(f"no Simplified Chinese face in NotoSansCJK-{weight}.ttc")


def ofl_text():
    """The OFL 1.1 body as Debian's fonts-inter copyright file quotes it."""
    lines = INTER_COPYRIGHT_FILE.read_text(encoding="utf-8").splitlines()
    start = lines.index("License: OFL-1.1") + 1
    body = []
    for line in lines[start:]:
        if not line.startswith(" "):
            break
        body.append("" if line.strip() == "." else line[1:])
    return "\n".join(body).strip() + "\n"


def licence(copyright_line, ofl):
    return (f"{copyright_line}\n\nThis Font Software is licensed under the SIL Open Font License, Version 1.1.\n"
            "This license is copied below, and is also available with a FAQ at: https://openfontlicense.org\n\n"
            "-----------------------------------------------------------\n"
            "SIL OPEN FONT LICENSE Version 1.1 - 26 February 2007\n"
            "-----------------------------------------------------------\n\n" + ofl)


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    out = root / "fonts"
    out.mkdir(exist_ok=True)
    ofl = ofl_text()
    copyrights = {}

    for weight in WEIGHTS:
        font = TTFont(str(INTER_DIR / f"Inter-{weight}.otf"), recalcTimestamp=False)
        copyrights["Inter"] = font["name"].getDebugName(0)
        cff_to_truetype(font)
        # Medium is its own family "Inter Medium" in the basic names: fold it into "Inter", so the
        # weights form one family and a Medium request finds it.
        if font["name"].getDebugName(16):
            rename(font, "Inter", weight)
        font.save(str(out / f"Inter-{weight}.ttf"))

    points = noto_codepoints(root)
    for weight in WEIGHTS:
        font = noto_face(weight)
        copyrights["NotoSansSC"] = font["name"].getDebugName(0)
        options = subset.Options()
        # Its "locl" forms are the Japanese, Korean and Traditional ones: not needed in an SC-only face.
        options.layout_features = [f for f in options.layout_features if f != "locl"]
        options.name_IDs = [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14]
        options.notdef_outline = True
        subsetter = subset.Subsetter(options)
        subsetter.populate(unicodes=points)
        subsetter.subset(font)
        rename(font, "Noto Sans SC", weight)
        font.save(str(out / f"NotoSansSC-{weight}.otf"))

    for key, line in copyrights.items():
        (out / f"OFL-{key}.txt").write_text(licence(re.sub(r"\s+", " ", line).strip(), ofl), encoding="utf-8")


if __name__ == "__main__":
    main()
