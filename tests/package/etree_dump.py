"""Writes what ElementTree sees in every XML part of the corpus, and UTF-16 copies of some.

Usage: etree_dump.py CORPUS_DIR TREES_OUT UTF16_OUT
TREES_OUT: per part a line "#workbook<TAB>part", then one line per node in document order:
"<ns<TAB>local" opens an element, "@ns<TAB>local<TAB>value" is one of its attributes (namespace
declarations left out), "T" text is a text run, ">" closes the element. Line ends are
normalised in texts and whitespace in attribute values, as expat does, and backslash, line feed
and carriage return are escaped.
UTF16_OUT: records "workbook<TAB>part<TAB>variant<TAB>length\n" followed by that many bytes,
variant one of le, le-bom, be, be-bom.
"""
import os
import sys
import xml.etree.ElementTree as ET
import zipfile

corpus, trees_path, utf16_path = sys.argv[1:4]


def esc(s):
    return s.replace("\\", "\\\\").replace("\n", "\\n").replace("\r", "\\r")


def norm_text(s):
    return s.replace("\r\n", "\n").replace("\r", "\n")


def norm_attr(s):
    return norm_text(s).replace("\t", " ").replace("\n", " ")


def split(tag):
    if tag.startswith("{"):
        ns, local = tag[1:].split("}", 1)
        return ns, local
    return "", tag


def dump(el, out):
    ns, local = split(el.tag)
    out.append(f"<{ns}\t{local}")
    for k, v in el.attrib.items():
        ans, alocal = split(k)
        out.append(f"@{ans}\t{alocal}\t{esc(norm_attr(v))}")
    if el.text:
        out.append("T" + esc(norm_text(el.text)))
    for child in el:
        dump(child, out)
        if child.tail:
            out.append("T" + esc(norm_text(child.tail)))
    out.append(">")


with open(trees_path, "w", encoding="utf-8") as trees, open(utf16_path, "wb") as utf16:
    n = 0
    for wb in sorted(os.listdir(corpus)):
        with zipfile.ZipFile(os.path.join(corpus, wb)) as z:
            for info in z.infolist():
                data = z.read(info)
                body = data[3:] if data.startswith(b"\xef\xbb\xbf") else data
                if not body.lstrip()[:1] == b"<":
                    continue
                try:
                    root = ET.fromstring(data)
                except ET.ParseError:
                    continue
                out = [f"#{wb}\t{info.filename}"]
                dump(root, out)
                trees.write("\n".join(out) + "\n")
                n += 1
                if n % 9 == 0 and len(data) < 1 << 20:
                    text = body.decode("utf-8")
                    for variant, enc, bom in (("le", "utf-16-le", False), ("le-bom", "utf-16-le", True),
                                              ("be", "utf-16-be", False), ("be-bom", "utf-16-be", True)):
                        b = (("\ufeff" if bom else "") + text).encode(enc)
                        utf16.write(f"{wb}\t{info.filename}\t{variant}\t{len(b)}\n".encode())
                        utf16.write(b)
