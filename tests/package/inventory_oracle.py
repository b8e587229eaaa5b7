"""What zipfile and ElementTree see of each corpus workbook's sheets, relationships, content
types, calculation chain and chart parts, one record per line (see inventory_corpus_test.cpp)."""
import re
import sys
import zipfile
import xml.etree.ElementTree as ET
from pathlib import Path


def local(tag):
    return tag.rsplit('}', 1)[-1]


def attr(el, name):
    for k, v in el.attrib.items():
        if local(k) == name:
            return v
    return None


def resolve(base, target):
    if target.startswith('/'):
        return target[1:]
    kept = [s for s in base.split('/') if s]
    for seg in target.split('/'):
        if seg in ('', '.'):
            continue
        if seg == '..':
            if kept:
                kept.pop()
            continue
        kept.append(seg)
    return '/'.join(kept)


def relationships(z, name):
    if name not in z.namelist():
        return []
    return [el for el in ET.fromstring(z.read(name)).iter() if local(el.tag) == 'Relationship']


def main(corpus, out):
    with open(out, 'w', encoding='utf-8') as f:
        for path in sorted(Path(corpus).glob('*.xlsx')):
            z = zipfile.ZipFile(path)
            names = set(z.namelist())
            f.write(f'#{path.name}\n')
            wb_rels = relationships(z, 'xl/_rels/workbook.xml.rels')
            by_id = {}
            for r in wb_rels:
                if attr(r, 'Id') is not None and attr(r, 'Target') is not None:
                    by_id[attr(r, 'Id')] = r
            book = ET.fromstring(z.read('xl/workbook.xml'))
            position = 0
            for sheets in book.iter():
                if local(sheets.tag) != 'sheets':
                    continue
                for s in sheets:
                    if local(s.tag) != 'sheet':
                        continue
                    position += 1
                    rel = by_id.get(attr(s, 'id'))
                    external = rel is not None and (attr(rel, 'TargetMode') or '').lower() == 'external'
                    if rel is not None and not external:
                        part = resolve('xl', attr(rel, 'Target'))
                    else:
                        part = f'xl/worksheets/sheet{position}.xml'
                    rtype = attr(rel, 'Type') if rel is not None else None
                    sid = attr(s, 'sheetId')
                    sid = int(sid) if sid is not None and re.fullmatch(r'\+?[0-9]+', sid) and int(sid) < 2**32 else position
                    f.write('S\t%s\t%s\t%s\t%s\t%d\n' % (attr(s, 'name'), attr(s, 'state') or '-', part, rtype or '-', sid))
            f.write(f'W\t{len(wb_rels)}\n')
            f.write(f'R\t{len(relationships(z, "_rels/.rels"))}\n')
            types = 0
            if '[Content_Types].xml' in names:
                types = sum(1 for el in ET.fromstring(z.read('[Content_Types].xml')).iter()
                            if local(el.tag) in ('Default', 'Override'))
            f.write(f'C\t{types}\n')
            chains = [resolve('xl', attr(r, 'Target')) for r in wb_rels
                      if (attr(r, 'Type') or '').rsplit('/', 1)[-1] == 'calcChain' and attr(r, 'Target') is not None]
            if not chains and 'xl/calcChain.xml' in names:
                chains = ['xl/calcChain.xml']
            for c in chains:
                f.write(f'K\t{c}\n')
            for n in z.namelist():
                key = n.lstrip('/').lower()
                if key.startswith('xl/charts/chart') and key.endswith('.xml') and '/_rels/' not in key:
                    f.write(f'H\t{n}\n')


if __name__ == '__main__':
    main(sys.argv[1], sys.argv[2])
