#!/usr/bin/python3
"""Checks that every shipped document template declares Italian as its language, so that a word
processor spell-checks its text as Italian: the default paragraph language of an OpenDocument
template (fo:language/fo:country in styles.xml) and of a Word template (w:lang in
word/styles.xml, dc:language in docProps/core.xml). Prints what is wrong and exits 1."""
import pathlib
import re
import sys
import zipfile

folder = pathlib.Path(sys.argv[1])
wrong = []
templates = sorted(p for p in folder.iterdir() if p.suffix in (".odt", ".ott", ".docx", ".dotx"))
if not templates:
    wrong.append(f"{folder}: no templates")
for path in templates:
    with zipfile.ZipFile(path) as z:
        if path.suffix in (".odt", ".ott"):
            styles = z.read("styles.xml").decode()
            found = re.findall(r'fo:language="([^"]*)" fo:country="([^"]*)"', styles)
            found = [f"{lang}-{country}" for lang, country in found]
        else:
            styles = z.read("word/styles.xml").decode()
            found = re.findall(r'<w:lang w:val="([^"]*)"', styles)
            found += re.findall(r"<dc:language>([^<]*)<", z.read("docProps/core.xml").decode())
    if not found or any(tag != "it-IT" for tag in found):
        wrong.append(f"{path.name}: {found}")
print("\n".join(wrong))
sys.exit(1 if wrong else 0)
