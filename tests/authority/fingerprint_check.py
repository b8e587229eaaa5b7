"""Recomputes workbook fingerprints, accepted fingerprint lists and cell-format catalogue keys
with hashlib and struct, from workbook descriptions handed to fingerprint_driver, and compares
them with what the driver answers. Usage: fingerprint_check.py <fingerprint_driver>"""

import copy
import hashlib
import json
import math
import struct
import subprocess
import sys

# ---------------------------------------------------------------- compact JSON, written by hand


def jstr(s):
    out = ['"']
    for ch in s:
        o = ord(ch)
        if ch == '"':
            out.append('\\"')
        elif ch == '\\':
            out.append('\\\\')
        elif o in (8, 9, 10, 12, 13):
            out.append({8: '\\b', 9: '\\t', 10: '\\n', 12: '\\f', 13: '\\r'}[o])
        elif o < 0x20:
            out.append('\\u00%02x' % o)
        else:
            out.append(ch)
    out.append('"')
    return ''.join(out)


def jfloat(v):
    if math.isnan(v) or math.isinf(v):
        return 'null'
    if v == 0:
        return '-0.0' if math.copysign(1.0, v) < 0 else '0.0'
    sign = '-' if v < 0 else ''
    m, _, e = repr(abs(v)).partition('e')
    exp = int(e) if e else 0
    ip, _, fp = m.partition('.')
    allds = ip + fp
    scale = exp - len(fp)  # value = int(allds) * 10**scale
    stripped = allds.rstrip('0')
    scale += len(allds) - len(stripped)
    d = stripped.lstrip('0')
    n = len(d)
    E = scale + n - 1
    if -5 <= E <= 15:
        if E < 0:
            body = '0.' + '0' * (-E - 1) + d
        elif E < n - 1:
            body = d[:E + 1] + '.' + d[E + 1:]
        else:
            body = d + '0' * (E + 1 - n) + '.0'
    else:
        body = d[0] + ('.' + d[1:] if n > 1 else '') + 'e' + ('-' if E < 0 else '+') + str(abs(E))
    return sign + body


def jopt(v, f):
    return 'null' if v is None else f(v)


def jbool(b):
    return 'true' if b else 'false'


def jobj(pairs):
    return '{' + ','.join(jstr(k) + ':' + v for k, v in pairs) + '}'


def jarr(items):
    return '[' + ','.join(items) + ']'


def color(c):
    if c == 'Auto':
        return '"Auto"'
    (k, v), = c.items()
    if k == 'Rgb':
        return jobj([('Rgb', jstr(v))])
    if k == 'Theme':
        return jobj([('Theme', jobj([('idx', str(v['idx'])), ('tint', jfloat(v['tint']))]))])
    return jobj([('Indexed', str(v))])


def font(f):
    return jobj([('name', jopt(f.get('name'), jstr)), ('size_pt', jopt(f.get('size_pt'), jfloat)),
                 ('bold', jbool(f['bold'])), ('italic', jbool(f['italic'])),
                 ('underline', jbool(f['underline'])), ('strike', jbool(f['strike'])),
                 ('color', jopt(f.get('color'), color))])


def fill(f):
    return '"None"' if f == 'None' else jobj([('Solid', color(f['Solid']))])


def border(b):
    def edge(e):
        return jobj([('style', jstr(e['style'])), ('color', jopt(e.get('color'), color))])
    return jobj([(k, jopt(b.get(k), edge)) for k in ('left', 'right', 'top', 'bottom')])


def alignment(a):
    return jobj([('h', jopt(a.get('h'), jstr)), ('v', jopt(a.get('v'), jstr)),
                 ('wrap_text', jbool(a['wrap_text'])), ('shrink_to_fit', jbool(a['shrink_to_fit']))])


def stylesheet(s):
    def xf(x):
        return jobj([(k, jopt(x[k], str)) for k in ('font', 'fill', 'border', 'num_fmt_id')] +
                    [('alignment', jopt(x['alignment'], alignment))])
    parts = [('fonts', jarr(map(font, s['fonts']))), ('fills', jarr(map(fill, s['fills']))),
             ('borders', jarr(map(border, s['borders']))), ('cell_xfs', jarr(map(xf, s['cell_xfs']))),
             ('num_fmts', jarr(jarr([str(i), jstr(c)]) for i, c in s['num_fmts'])),
             ('theme', jobj([('colors', jarr(map(jstr, s['theme'])))]))]
    if s['indexed_colors']:
        parts.append(('indexed_colors', jarr(map(jstr, s['indexed_colors']))))
    return jobj(parts)


EMPTY_FONT = {'name': None, 'size_pt': None, 'bold': False, 'italic': False, 'underline': False,
              'strike': False, 'color': None}
EMPTY_ALIGNMENT = {'h': None, 'v': None, 'wrap_text': False, 'shrink_to_fit': False}


def captured(s, i):
    x = s['cell_xfs'][i]
    f, fl, b, a = EMPTY_FONT, 'None', {}, EMPTY_ALIGNMENT
    nf = {'kind': 'builtin', 'id': 0}
    if x['font'] is not None and x['font'] < len(s['fonts']):
        f = s['fonts'][x['font']]
    if x['fill'] is not None and x['fill'] < len(s['fills']):
        fl = s['fills'][x['fill']]
    if x['border'] is not None and x['border'] < len(s['borders']):
        b = s['borders'][x['border']]
    if x['num_fmt_id'] is not None:
        nf = {'kind': 'builtin', 'id': x['num_fmt_id']}
        if x['num_fmt_id'] >= 164:
            for i2, code in s['num_fmts']:
                if i2 == x['num_fmt_id']:
                    nf = {'kind': 'custom', 'pattern': code}
                    break
    if x['alignment'] is not None:
        a = x['alignment']
    if nf['kind'] == 'builtin':
        nft = jobj([('kind', '"builtin"'), ('id', str(nf['id']))])
    else:
        nft = jobj([('kind', '"custom"'), ('pattern', jstr(nf['pattern']))])
    return jobj([('font', font(f)), ('fill', fill(fl)), ('border', border(b)), ('numberFormat', nft),
                 ('alignment', alignment(a))])


EMPTY_TEXT = ('{"font":{"name":null,"size_pt":null,"bold":false,"italic":false,"underline":false,'
              '"strike":false,"color":null},"fill":"None","border":{"left":null,"right":null,"top":null,'
              '"bottom":null},"numberFormat":{"kind":"builtin","id":0},"alignment":{"h":null,"v":null,'
              '"wrap_text":false,"shrink_to_fit":false}}')

# ---------------------------------------------------------------- the stream

ERRORS = ['#DIV/0!', '#N/A', '#NAME?', '#NULL!', '#NUM!', '#REF!', '#VALUE!', '#SPILL!', '#CALC!']
REF_KINDS = ['seriesName', 'categories', 'values', 'bubbleSize', 'title', 'dataLabels', 'other']


def bits(h):
    return struct.unpack('<d', struct.pack('<Q', int(h, 16)))[0]


def u32(v):
    return struct.pack('<I', v)


def u64(v):
    return struct.pack('<Q', v)


def framed(b):
    if isinstance(b, str):
        b = b.encode('utf-8')
    return u64(len(b)) + b


def cref_json(row, col, ar, ac):
    pairs = [('row', str(row)), ('col', str(col))]
    if ar:
        pairs.append(('abs_row', 'true'))
    if ac:
        pairs.append(('abs_col', 'true'))
    return jobj(pairs)


def links_json(links):
    return jarr(jobj([('range', jobj([('start', cref_json(*l[0:4])), ('end', cref_json(*l[4:8]))])),
                      ('external_target', jopt(l[8], jstr)), ('location', jopt(l[9], jstr)),
                      ('tooltip', jopt(l[10], jstr)), ('display', jopt(l[11], jstr))]) for l in links)


def charts_json(charts):
    def marker(m):
        return jobj([('col', str(m[0])), ('colOff', str(m[1])), ('row', str(m[2])), ('rowOff', str(m[3]))])

    def extent(e):
        return jobj([('cx', str(e[0])), ('cy', str(e[1]))])

    def anchor(a):
        if a['kind'] == 'twoCell':
            return jobj([('kind', '"twoCell"'), ('from', marker(a['from'])), ('to', marker(a['to'])),
                         ('edit_as', jstr(a['edit_as']))])
        if a['kind'] == 'oneCell':
            return jobj([('kind', '"oneCell"'), ('from', marker(a['from'])), ('extent', extent(a['extent']))])
        return jobj([('kind', '"absolute"'), ('pos', jobj([('x', str(a['pos'][0])), ('y', str(a['pos'][1]))])),
                     ('extent', extent(a['extent']))])
    return jarr(jobj([('part', jstr(c['part'])), ('drawing', jstr(c['drawing'])),
                      ('anchorIndex', str(c['anchorIndex'])), ('anchor', anchor(c['anchor'])),
                      ('refs', jarr(jobj([('kind', jstr(k)), ('formula', jstr(f))]) for k, f in c['refs']))])
                for c in charts)


def base_text(wb, names):
    parts = [jstr('V1904' if wb['date1904'] else 'V1900')]
    if names:
        parts.append(jarr(jobj([('name', jstr(n)), ('formula', jstr(f)), ('local_sheet', jopt(l, str)),
                                ('hidden', jbool(h))]) for n, f, l, h in wb['names']))
    parts.append(jarr(map(jstr, wb['strings'])))
    parts.append(stylesheet(wb['styles']))
    return jarr(parts)


def sheet_record(s, v, col_styles):
    out = [framed(s['name'])]
    cells = sorted(s['cells'], key=lambda c: (c[0], c[1]))
    out.append(u64(len(cells)))
    for row, col, kind, payload, formula, style in cells:
        out.append(u32(row) + u32(col))
        if kind == 'empty':
            out.append(b'\0')
        elif kind == 'number':
            out.append(b'\1' + bytes.fromhex(payload[2:].rjust(16, '0'))[::-1])
        elif kind == 'text':
            out.append(b'\2' + framed(payload))
        elif kind == 'bool':
            out.append(b'\3' + (b'\1' if payload else b'\0'))
        else:
            out.append(b'\4' + framed(ERRORS[payload]))
        out.append(b'\0' if formula is None else b'\1' + framed(formula))
        out.append(b'\0' if style is None else b'\1' + u32(style))
    out.append(u64(len(s['merges'])))
    for m in s['merges']:
        out.append(u32(m[0]) + u32(m[1]) + bytes([m[2], m[3]]) + u32(m[4]) + u32(m[5]) + bytes([m[6], m[7]]))
    for key in ('widths', 'heights'):
        entries = sorted((i, h) for i, h in s[key])
        out.append(u64(len(entries)))
        for i, h in entries:
            out.append(u32(i) + struct.pack('<d', bits(h)))
    if v >= 4:
        f = s['freeze']
        out.append(b'\0' if f is None else b'\1' + u32(f[0]) + u32(f[1]) + u32(f[2]) + u32(f[3]) +
                   bytes([f[4], f[5]]))
    if v >= 5:
        out.append(framed(links_json(s['links'])))
    if v >= 6:
        out.append(framed(charts_json(s['charts'])))
    if col_styles:
        out.append(framed(jarr(jobj([('first', str(a)), ('last', str(b)), ('xf', str(x))])
                               for a, b, x in s['col_styles'])))
    return b''.join(out)


def stream(wb, version, names, cols):
    v = min(version, 6)
    out = [b'quorvane-xlsx-crd-v%d' % v, framed(base_text(wb, names)), u64(len(wb['sheets']))]
    col_styles = cols and v >= 6 and any(s['col_styles'] for s in wb['sheets'])
    out += [sheet_record(s, v, col_styles) for s in wb['sheets']]
    return b''.join(out)


def fingerprint(wb, version, names, cols):
    if version < 3:
        return ['unsupported schema version %d; supported versions are 3 through 6' % version, None]
    d = hashlib.sha256(stream(wb, version, names, cols)).digest()
    bid = int.from_bytes(d[:8], 'big') & ((1 << 53) - 1)
    return [d.hex(), bid or 1]


def fp(wb, v, n, c):
    return fingerprint(wb, v, n, c)[0]


def sizes_equal(a, b):
    da = {i: bits(h) for i, h in a}
    db = {i: bits(h) for i, h in b}
    return da.keys() == db.keys() and all(da[k] == db[k] for k in da)


def accepted(wb, dims, source_styles):
    acc = {}

    def add(v, t):
        lst = acc.setdefault(v, [])
        if t not in lst:
            lst.append(t)
    for v in range(3, 7):
        acc[v] = [fp(wb, v, v >= 4, True)]
    add(3, fp(wb, 3, True, True))
    for v in range(3, 7):
        add(v, fp(wb, v, v >= 4, False))
    n = min(len(dims), len(wb['sheets']))
    if any(not sizes_equal(wb['sheets'][i]['widths'], dims[i][0]) or
           not sizes_equal(wb['sheets'][i]['heights'], dims[i][1]) for i in range(n)):
        var = copy.deepcopy(wb)
        for i in range(n):
            var['sheets'][i]['widths'], var['sheets'][i]['heights'] = dims[i][0], dims[i][1]
        for v in range(3, 6):
            add(v, fp(var, v, v >= 4, True))
            add(v, fp(var, v, v >= 4, False))
        add(3, fp(var, 3, True, True))
    if source_styles is not None and stylesheet(source_styles) != stylesheet(wb['styles']):
        var = copy.deepcopy(wb)
        var['styles'] = source_styles
        for v, lst in sorted(accepted(var, dims, None).items()):
            for t in lst:
                add(v, t)
    if wb['styles']['indexed_colors']:
        var = copy.deepcopy(wb)
        var['styles']['indexed_colors'] = []
        for v, lst in sorted(accepted(var, dims, source_styles).items()):
            for t in lst:
                add(v, t)
    return acc

# ---------------------------------------------------------------- fixtures


def h(x):
    return '0x%016x' % struct.unpack('<Q', struct.pack('<d', x))[0]


THEME = ['#%06x' % (i * 0x111111) for i in range(12)]
EMPTY_STYLES = {'fonts': [], 'fills': [], 'borders': [], 'cell_xfs': [], 'num_fmts': [], 'theme': THEME,
                'indexed_colors': []}


def sheet(name, **kw):
    s = {'name': name, 'cells': [], 'merges': [], 'widths': [], 'heights': [], 'freeze': None, 'links': [],
         'col_styles': [], 'charts': []}
    s.update(kw)
    return s


def wb(**kw):
    w = {'date1904': False, 'names': [], 'strings': [], 'styles': copy.deepcopy(EMPTY_STYLES), 'sheets': []}
    w.update(kw)
    return w


def fnt(**kw):
    f = dict(EMPTY_FONT)
    f.update(kw)
    return f


RICH_STYLES = {
    'fonts': [fnt(), fnt(name='Calibri', size_pt=11.0, color={'Theme': {'idx': 1, 'tint': 0.0}}),
              fnt(name='Zeilen "\\\n\x01/\x7f é', size_pt=1e15, bold=True, italic=True, color='Auto'),
              fnt(size_pt=1e16, underline=True, color={'Theme': {'idx': 4, 'tint': -0.25}}),
              fnt(size_pt=1e-5, strike=True, color={'Theme': {'idx': 5, 'tint': 1e-7}}),
              fnt(size_pt=5e-324, color={'Theme': {'idx': 6, 'tint': -0.0}}),
              fnt(size_pt=-0.0, color={'Indexed': 255}), fnt(size_pt=1.5e17, color={'Rgb': '#00ff00'})],
    'fills': ['None', {'Solid': {'Rgb': '#FF0000'}}, {'Solid': 'Auto'}, {'Solid': {'Theme': {'idx': 9, 'tint': 0.4}}}],
    'borders': [{}, {'left': {'style': 'Thin'}, 'bottom': {'style': 'Hair', 'color': {'Indexed': 64}}},
                {'right': {'style': 'Double', 'color': 'Auto'}, 'top': {'style': 'Dashed'}}],
    'cell_xfs': [
        {'font': 0, 'fill': 0, 'border': 0, 'num_fmt_id': 0, 'alignment': None},
        {'font': 1, 'fill': 1, 'border': 1, 'num_fmt_id': 164,
         'alignment': {'h': 'CenterContinuous', 'v': 'Distributed', 'wrap_text': True, 'shrink_to_fit': False}},
        {'font': 2, 'fill': 2, 'border': 2, 'num_fmt_id': 14, 'alignment': dict(EMPTY_ALIGNMENT)},
        {'font': 3, 'fill': 3, 'border': None, 'num_fmt_id': 170, 'alignment': None},
        {'font': 4, 'fill': None, 'border': 9, 'num_fmt_id': None, 'alignment': None},
        {'font': 5, 'fill': 0, 'border': 0, 'num_fmt_id': 49, 'alignment': None},
        {'font': 6, 'fill': 0, 'border': 0, 'num_fmt_id': 165, 'alignment': None},
        {'font': 7, 'fill': 0, 'border': 0, 'num_fmt_id': 0, 'alignment': None},
        {'font': None, 'fill': None, 'border': None, 'num_fmt_id': None, 'alignment': None},
    ],
    'num_fmts': [[164, '0.00"x\\"'], [165, '#,##0;[Red]-#,##0']],
    'theme': THEME,
    'indexed_colors': ['#010203', 'FF00FF'],
}

CHARTS = [
    {'part': 'xl/charts/chart1.xml', 'drawing': 'xl/drawings/drawing1.xml', 'anchorIndex': 0,
     'anchor': {'kind': 'twoCell', 'from': [1, 0, 2, -5], 'to': [6, 9525, 12, 0], 'edit_as': 'oneCell'},
     'refs': [['seriesName', 'Data!$B$1'], ['values', "'a b'!$B$2:$B$5"]]},
    {'part': 'xl/charts/chart2.xml', 'drawing': 'xl/drawings/drawing1.xml', 'anchorIndex': 1,
     'anchor': {'kind': 'oneCell', 'from': [0, 0, 0, 0], 'extent': [100, 200]}, 'refs': []},
    {'part': 'xl/charts/chart3.xml', 'drawing': 'xl/drawings/drawing1.xml', 'anchorIndex': 2,
     'anchor': {'kind': 'absolute', 'pos': [-3, 4], 'extent': [5, 6]}, 'refs': [['other', 'X']]},
]

RICH = wb(
    date1904=True,
    names=[['Name"\\\nq', 'Data!$A$1', None, False], ['Löcal', 'SUM(Data!A:A)', 1, True], ['t\x1f', '1', 0, False]],
    strings=['x', 'quote " back \\ tab \t', 'é', ''],
    styles=RICH_STYLES,
    sheets=[
        sheet('Data',
              cells=[[0, 0, 'number', h(1.0), None, None], [0, 1, 'text', '1', None, 1],
                     [1, 0, 'number', h(-0.0), 'A1*0', 2], [1, 1, 'number', h(0.0), None, None],
                     [2, 0, 'bool', True, None, None], [2, 1, 'error', 7, 'FOO()', None],
                     [3, 16383, 'empty', None, None, None], [1048575, 2, 'number', '0x7ff8000000000001', None, 8],
                     [5, 5, 'text', 'line\nbreak "q"', 'CONCAT("a","b")', 0], [2, 2, 'bool', False, None, 3]],
              merges=[[0, 0, False, False, 1, 1, True, True], [4, 4, True, False, 5, 6, False, True]],
              widths=[[0, h(12.5)], [3, h(0.0)]], heights=[[1, h(15.0)], [1048575, h(1e16)]],
              freeze=[1, 2, 1, 2, True, False],
              links=[[0, 0, False, False, 0, 0, False, False, 'https://x/"a"', None, 'tip', None],
                     [1, 1, True, True, 2, 3, False, True, None, 'Data!A1', None, 'disp']],
              col_styles=[[0, 2, 1], [5, 16383, 8]], charts=CHARTS),
        sheet('a b'),
        sheet('Übersicht', cells=[[0, 0, 'number', h(1e-7), None, 4]], charts=CHARTS[1:2]),
    ])

WORKED = wb(sheets=[sheet('S', cells=[[0, 0, 'number', h(1.0), None, None]])])

ALL_OPTIONS = [[v, n, c] for v in (2, 3, 4, 5, 6, 7, 9223372036854775807) for n in (False, True) for c in (False, True)]

RICH_SOURCE_STYLES = copy.deepcopy(RICH_STYLES)
RICH_SOURCE_STYLES['fonts'][1]['size_pt'] = 11.5

FIXTURES = [
    {'name': 'worked example', 'workbook': WORKED, 'options': ALL_OPTIONS, 'source_dims': [], 'source_styles': None},
    {'name': 'no sheets', 'workbook': wb(), 'options': ALL_OPTIONS, 'source_dims': [], 'source_styles': None},
    {'name': 'rich', 'workbook': RICH, 'options': ALL_OPTIONS,
     'source_dims': [[[[0, h(12.75)], [3, h(0.0)]], [[1, h(15.0)]]]], 'source_styles': RICH_SOURCE_STYLES},
    {'name': 'rich, source as opened', 'workbook': RICH, 'options': ALL_OPTIONS[:4],
     'source_dims': [[RICH['sheets'][0]['widths'], RICH['sheets'][0]['heights']], [[], []], [[], []], [[], []]],
     'source_styles': RICH_STYLES},
    {'name': 'a sheet large enough to be written in pieces', 'options': [[6, True, True], [3, False, False]],
     'source_dims': [], 'source_styles': None,
     'workbook': wb(sheets=[sheet('Big', merges=[[0, 0, False, False, 0, 1, False, False]], cells=[
         [r, c, 'number', h(r * 0.5 + c), None, None] if c % 3 == 0 else
         [r, c, 'text', 'item %d' % r, None, c % 2 or None] if c % 3 == 1 else
         [r, c, 'number', h(2.0 * r), 'SUM(A%d:B%d)' % (r + 1, r + 1), None]
         for r in range(50000) for c in range(3)])])},
    {'name': 'column styles only on a later sheet', 'options': ALL_OPTIONS, 'source_dims': [], 'source_styles': None,
     'workbook': wb(sheets=[sheet('A'), sheet('B', col_styles=[[1, 1, 0]])])},
]


def main():
    driver = sys.argv[1]
    failures = []

    # The worked example: the version-3 record of sheet S is exactly these 60 bytes.
    want = bytes.fromhex('0100000000000000530100000000000000000000000000000001000000000000f03f0000' + '00' * 24)
    got = sheet_record(WORKED['sheets'][0], 3, False)
    if got != want:
        failures.append('worked example record: %s' % got.hex())
    # No sheets: the tag, the framed base text and eight zero bytes.
    s = stream(wb(), 6, True, True)
    if not s.endswith(b'\0' * 8) or not s.startswith(b'quorvane-xlsx-crd-v6'):
        failures.append('empty workbook stream')
    golden = {1e15: '1000000000000000.0', 1e16: '1e+16', 1e-5: '0.00001', 1e-7: '1e-7', 5e-324: '5e-324',
              -0.0: '-0.0', 11.0: '11.0', 0.1: '0.1', 1e-6: '1e-6', 1.5e17: '1.5e+17', 0.25: '0.25'}
    for v, t in golden.items():
        if jfloat(v) != t:
            failures.append('float form of %r: %s' % (v, jfloat(v)))

    lines = ''.join(json.dumps(f, ensure_ascii=False) + '\n' for f in FIXTURES)
    out = subprocess.run([driver], input=lines.encode('utf-8'), capture_output=True, check=True).stdout
    answers = out.decode('utf-8').splitlines()
    if len(answers) != len(FIXTURES):
        failures.append('driver answered %d lines' % len(answers))
    for fx, line in zip(FIXTURES, answers):
        ans = json.loads(line)
        w = fx['workbook']
        for opt, got in zip(fx['options'], ans['fingerprints']):
            exp = fingerprint(w, *opt)
            if got != exp:
                failures.append('%s %r: %r != %r' % (fx['name'], opt, got, exp))
        exp_acc = {str(k): v for k, v in sorted(accepted(w, fx['source_dims'], fx['source_styles']).items())}
        if ans['accepted'] != exp_acc:
            failures.append('%s accepted: %r != %r' % (fx['name'], ans['accepted'], exp_acc))
        for i, (key, text) in enumerate(ans['formats']):
            exp_text = captured(w['styles'], i)
            if text != exp_text or key != hashlib.sha256(text.encode('utf-8')).hexdigest():
                failures.append('%s format %d: %s %s != %s' % (fx['name'], i, key, text, exp_text))
    rich_formats = json.loads(answers[2])['formats'] if len(answers) > 2 else []
    if not rich_formats or rich_formats[-1][1] != EMPTY_TEXT:
        failures.append('the empty format text')

    for f in failures:
        print(f)
    print('%d fixtures, %d failures' % (len(FIXTURES), len(failures)))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
