#!/usr/bin/python3
"""Reads an exported file back with real parsers and prints it as JSON.

csv FILE [SEP]: a list of rows, each a list of cells (the byte-order mark dropped).
vcard FILE: a list of cards, each a dict of property name -> list of
{value, types}; structured values (ADR) as their parts.
"""
import csv
import json
import sys


def read_csv(path, sep):
    with open(path, newline="", encoding="utf-8-sig") as f:
        return [row for row in csv.reader(f, delimiter=sep)]


def read_vcard(path):
    import vobject

    cards = []
    with open(path, encoding="utf-8") as f:
        for card in vobject.readComponents(f.read()):
            out = {}
            for child in card.getChildren():
                value = child.value
                if child.name == "ADR":
                    value = [value.box, value.extended, value.street, value.city,
                             value.region, value.code, value.country]
                elif isinstance(value, list):
                    value = [str(v) for v in value]
                else:
                    value = str(value)
                types = [t.lower() for t in child.params.get("TYPE", [])]
                out.setdefault(child.name, []).append({"value": value, "types": types})
            cards.append(out)
    return cards


if __name__ == "__main__":
    kind, path = sys.argv[1], sys.argv[2]
    if kind == "csv":
        result = read_csv(path, sys.argv[3] if len(sys.argv) > 3 else ";")
    else:
        result = read_vcard(path)
    json.dump(result, sys.stdout, ensure_ascii=False)
