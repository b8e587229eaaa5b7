"""Writes, for every XML part of the corpus, the byte offsets at which expat reports markup.

Usage: expat_offsets.py CORPUS_DIR OUT
Each line: workbook TAB part TAB markup TAB text. markup lists S (start tag), E (end tag; an
empty-element tag gives S and E at one offset), C (comment), P (processing instruction),
X (XML declaration) and D (CDATA section) events as KIND+offset; text lists the offsets at
which expat starts a run of character data.
"""
import os
import sys
import xml.parsers.expat
import zipfile

corpus, out_path = sys.argv[1], sys.argv[2]
with open(out_path, "w", encoding="utf-8") as out:
    for wb in sorted(os.listdir(corpus)):
        with zipfile.ZipFile(os.path.join(corpus, wb)) as z:
            for info in z.infolist():
                if not info.filename.endswith((".xml", ".rels", ".vml")):
                    continue
                data = z.read(info)
                markup, text = [], []
                p = xml.parsers.expat.ParserCreate()
                p.buffer_text = False
                at = lambda kind: markup.append(f"{kind}{p.CurrentByteIndex}")
                p.StartElementHandler = lambda name, attrs: at("S")
                p.EndElementHandler = lambda name: at("E")
                p.CommentHandler = lambda data: at("C")
                p.ProcessingInstructionHandler = lambda target, data: at("P")
                p.XmlDeclHandler = lambda version, encoding, standalone: at("X")
                p.StartCdataSectionHandler = lambda: at("D")
                p.CharacterDataHandler = lambda data: text.append(str(p.CurrentByteIndex))
                try:
                    p.Parse(data, True)
                except xml.parsers.expat.ExpatError:
                    continue  # expat's own limits; such parts are not compared
                out.write(f"{wb}\t{info.filename}\t{' '.join(markup)}\t{' '.join(text)}\n")
