#!/usr/bin/env python3
"""Prints every distinct formula of the workbooks in a folder, each followed by a NUL byte.

Formulas come from worksheet cells (<f>), defined names, chart references (<c:f>), table column
formulas, conditional formats and data validations. A leading "=" is removed.
"""
import glob
import os
import re
import sys
import xml.etree.ElementTree as ET
import zipfile

PARTS = re.compile(r'xl/(worksheets|charts|tables)/[^/]+\.xml$|xl/workbook\.xml$')
TAGS = {'f', 'definedName', 'calculatedColumnFormula', 'totalsRowFormula', 'formula', 'formula1', 'formula2'}


def formulas(folder):
    found = set()
    for path in sorted(glob.glob(os.path.join(folder, '*.xlsx'))):
        with zipfile.ZipFile(path) as z:
            for name in z.namelist():
                if not PARTS.match(name):
                    continue
                for el in ET.fromstring(z.read(name)).iter():
                    if el.tag.rsplit('}', 1)[-1] in TAGS and el.text:
                        text = el.text[1:] if el.text.startswith('=') else el.text
                        if text:
                            found.add(text)
    return sorted(found)


if __name__ == '__main__':
    out = sys.stdout.buffer
    for f in formulas(sys.argv[1]):
        out.write(f.encode('utf-8') + b'\0')
