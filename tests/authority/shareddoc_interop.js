'use strict'
// npm yjs reads our whole-state update of every corpus workbook and finds the shared document's
// schema and the workbook's contents in it; documents that yjs writes with malformed parts are
// refused by our binding with their texts; older-version documents written by yjs hydrate once.
// Usage: node shareddoc_interop.js <shareddoc_driver> <corpus dir>
const Y = require('yjs')
const fs = require('fs')
const path = require('path')
const crypto = require('crypto')
const { Driver } = require('../support/harness')

let failures = 0
const fail = (...m) => { failures++; if (failures < 40) console.error('FAIL', ...m) }
const hex = (u) => Buffer.from(u).toString('hex')
const unhex = (h) => new Uint8Array(Buffer.from(h, 'hex'))
const sha = (s) => crypto.createHash('sha256').update(Buffer.from(s, 'utf8')).digest('hex')

// Tells numbers from BigInts and compares maps by key.
function canon (v) {
  if (v === undefined) return 'u'
  if (v === null) return 'n'
  if (typeof v === 'boolean') return v ? 't' : 'f'
  if (typeof v === 'number') { const b = Buffer.alloc(8); b.writeDoubleBE(v); return 'd' + b.toString('hex') }
  if (typeof v === 'bigint') return 'i' + v.toString()
  if (typeof v === 'string') return JSON.stringify(v)
  if (Array.isArray(v)) return '[' + v.map(canon).join(',') + ']'
  return '{' + Object.keys(v).sort().map(k => JSON.stringify(k) + ':' + canon(v[k])).join(',') + '}'
}

const SHEET_KEYS = ['charts', 'colWidths', 'contents', 'freezePane', 'hyperlinks', 'merges', 'name', 'rowHeights', 'styles']
const ROOTS = ['xlsx', 'xlsx:cell-formats', 'xlsx:sheet-order', 'xlsx:sheets']

function valueArray (kind, v) {
  if (kind === 0) return [0n]
  return [BigInt(kind), v]
}

// Checks the document against the schema and the workbook dump; gives the number of cells seen.
function checkDocument (book, doc, sheets) {
  const roots = [...doc.share.keys()].sort()
  if (canon(roots) !== canon(ROOTS)) fail(book, 'roots', roots)
  const meta = doc.getMap('xlsx')
  if (canon([...meta.keys()].sort()) !== canon(['baseFingerprint', 'schemaVersion', 'structureGeneration'])) fail(book, 'meta keys')
  if (meta.get('schemaVersion') !== 6) fail(book, 'schemaVersion', meta.get('schemaVersion'))
  if (meta.get('structureGeneration') !== 0) fail(book, 'structureGeneration')
  if (!/^[0-9a-f]{64}$/.test(meta.get('baseFingerprint'))) fail(book, 'baseFingerprint')
  const order = doc.getArray('xlsx:sheet-order').toArray()
  if (canon(order) !== canon(sheets.map((_, i) => `sheet:${i}`))) fail(book, 'order', order)
  const catalog = doc.getMap('xlsx:cell-formats')
  for (const [key, text] of catalog.entries()) {
    if (typeof text !== 'string' || sha(text) !== key) fail(book, 'catalogue key', key)
  }
  const sheetMaps = doc.getMap('xlsx:sheets')
  if (sheetMaps.size !== sheets.length) fail(book, 'sheet count')
  let cells = 0
  sheets.forEach((want, i) => {
    const m = sheetMaps.get(`sheet:${i}`)
    if (!(m instanceof Y.Map)) return fail(book, 'sheet map', i)
    if (canon([...m.keys()].sort()) !== canon(SHEET_KEYS)) fail(book, 'sheet keys', [...m.keys()])
    for (const k of ['contents', 'styles', 'colWidths', 'rowHeights']) if (!(m.get(k) instanceof Y.Map)) fail(book, k, 'not a map')
    if (m.get('name') !== want.name) fail(book, 'name', m.get('name'))
    for (const k of ['hyperlinks', 'charts']) {
      if (typeof m.get(k) !== 'string' || !Array.isArray(JSON.parse(m.get(k)))) fail(book, k)
    }
    const fp = m.get('freezePane')
    if (!(fp === null || (Array.isArray(fp) && fp.length === 6 && fp.slice(0, 4).every(x => typeof x === 'number')))) fail(book, 'freezePane', fp)
    const merges = m.get('merges')
    if (!Array.isArray(merges) || !merges.every(e => e.length === 8 && typeof e[0] === 'number' && typeof e[2] === 'boolean')) fail(book, 'merges')
    for (const k of ['colWidths', 'rowHeights']) {
      for (const [key, v] of m.get(k).entries()) if (!/^(0|[1-9][0-9]*)$/.test(key) || typeof v !== 'number') fail(book, k, key, v)
    }
    const contents = m.get('contents')
    const styles = m.get('styles')
    let withContent = 0
    let withStyle = 0
    for (const [key, formula, kind, value, styleText] of want.cells) {
      let expected = null
      if (formula !== null) expected = [1n, formula, valueArray(kind, value)]
      else if (kind !== 0) expected = [0n, valueArray(kind, value)]
      if (expected !== null) {
        withContent++
        cells++
        const got = contents.get(key)
        if (canon(got) !== canon(expected)) fail(book, want.name, key, canon(got), canon(expected))
      } else if (contents.has(key)) fail(book, want.name, key, 'has content')
      if (styleText !== null) {
        withStyle++
        const got = styles.get(key)
        if (got !== sha(styleText) || catalog.get(got) !== styleText) fail(book, want.name, key, 'style', got)
      }
    }
    if (contents.size !== withContent) fail(book, want.name, 'content entries', contents.size, withContent)
    if (styles.size !== withStyle) fail(book, want.name, 'style entries', styles.size, withStyle)
  })
  return cells
}

function copyOf (update) {
  const d = new Y.Doc()
  Y.applyUpdate(d, update)
  return d
}

// Malformations named by the decoding and binding rules, written by yjs into a good document.
function malformations (sheet0) {
  const cells = (d) => d.getMap('xlsx:sheets').get('sheet:0')
  const set = (map, key, v) => (d) => { (map === '' ? cells(d) : cells(d).get(map)).set(key, v) }
  const meta = (key, v) => (d) => d.getMap('xlsx').set(key, v)
  const order = (...keys) => (d) => { const a = d.getArray('xlsx:sheet-order'); a.delete(0, a.length); a.insert(0, keys) }
  const inactive = (mutate) => (d) => {
    const m = new Y.Map()
    d.getMap('xlsx:sheets').set('replica:5:0', m)
    m.set('name', 'gone'); m.set('merges', []); m.set('freezePane', null); m.set('hyperlinks', '[]'); m.set('charts', '[]')
    for (const k of ['contents', 'styles', 'colWidths', 'rowHeights']) m.set(k, new Y.Map())
    mutate(m)
  }
  const unsupported = (v) => `unsupported schema version ${v}; supported versions are 3 through 6`
  return [
    // [name, mutation, strict message, lenient message] ("" binds; "left {message}": binds, the
    // entry left out of the workbook)
    ['fifth root', (d) => d.getMap('other').set('a', 1), 'collaborative document roots do not match the schema', ''],
    ['metadata key', meta('extra', 1), 'workbook metadata keys do not match the schema', ''],
    ['version 2', meta('schemaVersion', 2), unsupported(2), unsupported(2)],
    ['version 6.9', meta('schemaVersion', 6.9), '', ''],
    ['version BigInt', meta('schemaVersion', 6n), '', ''],
    ['version text', meta('schemaVersion', '6'), 'missing schema version', 'missing schema version'],
    ['version 5', meta('schemaVersion', 5), 'workbook base fingerprint does not match shared state', 'workbook base fingerprint does not match shared state'],
    ['no fingerprint', (d) => d.getMap('xlsx').delete('baseFingerprint'), 'workbook metadata keys do not match the schema', 'missing workbook base fingerprint'],
    ['generation -1', meta('structureGeneration', -1), 'structure generation is negative', 'structure generation is negative'],
    ['generation BigInt', meta('structureGeneration', 5n), '', ''],
    ['repeated key', order('sheet:0', 'sheet:0'), 'duplicate sheet key sheet:0', 'duplicate sheet key sheet:0'],
    ['number in order', order('sheet:0', 1), 'sheet order contains a non-string key', 'sheet order contains a non-string key'],
    ['unknown key', order('replica:1:0'), 'missing sheet replica:1:0', 'missing sheet replica:1:0'],
    ['sheet key', set('', 'extra', 1), 'left sheet sheet:0 keys do not match the schema', ''],
    ['kind as number', set('contents', '0:0', [0, [2n, 'x']]), 'left cell content kind is not an integer', 'left cell content kind is not an integer'],
    ['empty literal', set('contents', '0:0', [0n, [0n]]), 'left empty literal cell content must be omitted', 'left empty literal cell content must be omitted'],
    ['BigInt number', set('contents', '0:0', [0n, [1n, 1n]]), 'left numeric cell has a non-number value', 'left numeric cell has a non-number value'],
    ['error text', set('contents', '0:0', [0n, [4n, '#n/a']]), 'left unsupported cell error #n/a', 'left unsupported cell error #n/a'],
    ['cell key', set('contents', '01:0', [0n, [2n, 'x']]), 'left noncanonical cell key 01:0', 'left noncanonical cell key 01:0'],
    ['shared type content', (d) => cells(d).get('contents').set('0:0', new Y.Map()), 'left cell content 0:0 is not an atomic value', 'left cell content 0:0 is not an atomic value'],
    ['unknown format', set('styles', '0:0', 'f'.repeat(64)), 'left cell style 0:0 references an unknown format', 'left cell style 0:0 references an unknown format'],
    ['width key', set('colWidths', '16384', 1), 'left column width key 16384 is out of bounds', 'left column width key 16384 is out of bounds'],
    ['hyperlinks', set('', 'hyperlinks', 1), 'sheet hyperlinks are not a string', 'sheet hyperlinks are not a string'],
    ['charts', set('', 'charts', 5), 'sheet charts are not a string', 'sheet charts are not a string'],
    ['freeze pane', set('', 'freezePane', [1, 0, 0, 0, false]), 'sheet freeze pane must contain six values', 'sheet freeze pane must contain six values'],
    ['merge', set('', 'merges', [[0, 0, false, false, 0, 0, false]]), 'merge entry must contain eight values', 'merge entry must contain eight values'],
    ['no styles map', (d) => cells(d).delete('styles'), 'left sheet is missing styles', 'left sheet is missing styles'],
    ['width map a value', set('', 'colWidths', 5), 'left sheet is missing colWidths', 'left sheet is missing colWidths'],
    ['new sheet map', (d) => {
      const old = cells(d)
      const m = new Y.Map()
      for (const [k, v] of old.entries()) {
        if (!(v instanceof Y.Map)) { m.set(k, v); continue }
        const n = new Y.Map()
        for (const [ek, ev] of v.entries()) n.set(ek, ev)
        m.set(k, n)
      }
      d.getMap('xlsx:sheets').set('sheet:0', m)
    }, '', ''],
    ['catalogue value', (d) => d.getMap('xlsx:cell-formats').set('0'.repeat(64), 1), `left cell format ${'0'.repeat(64)} is not a string`, `left cell format ${'0'.repeat(64)} is not a string`],
    ['catalogue text', (d) => { const c = d.getMap('xlsx:cell-formats'); const [k, t] = [...c.entries()][0]; c.set(k, t + ' ') }, 'left not canonical', 'left not canonical'],
    ['inactive content', inactive((m) => m.get('contents').set('0:0', [0n, [0n]])), 'left empty literal cell content must be omitted', ''],
    ['inactive keys', inactive((m) => m.set('extra', 1)), 'left inactive sheet replica:5:0 keys do not match the schema', ''],
    ['inactive no contents', inactive((m) => m.delete('contents')), 'left sheet is missing contents', ''],
    ['inactive merges', inactive((m) => m.set('merges', 1)), 'sheet merges are not an array', ''],
    ['inactive not a map', (d) => d.getMap('xlsx:sheets').set('replica:6:0', 'x'), 'left sheet replica:6:0 is not a map', 'left sheet replica:6:0 is not a map']
  ]
}

// A document of an older version written from scratch by yjs from the content of `current`.
function olderDocument (current, version, fingerprint) {
  const d = new Y.Doc()
  d.transact(() => {
    const catalog = d.getMap('xlsx:cell-formats')
    for (const [k, v] of current.getMap('xlsx:cell-formats').entries()) catalog.set(k, v)
    const meta = d.getMap('xlsx')
    meta.set('baseFingerprint', fingerprint)
    meta.set('schemaVersion', version)
    meta.set('structureGeneration', 0)
    const keys = current.getArray('xlsx:sheet-order').toArray()
    d.getArray('xlsx:sheet-order').insert(0, keys.length ? [...keys, keys[0]] : [])
    const sheets = d.getMap('xlsx:sheets')
    const copySheet = (src, key) => {
      const m = new Y.Map()
      sheets.set(key, m)
      m.set('name', src.get('name'))
      m.set('merges', src.get('merges'))
      for (const k of ['contents', 'styles', 'colWidths', 'rowHeights']) {
        const n = new Y.Map()
        m.set(k, n)
        for (const [ck, cv] of src.get(k).entries()) n.set(ck, cv)
      }
      if (version >= 4) m.set('freezePane', src.get('freezePane'))
      if (version >= 5) m.set('hyperlinks', src.get('hyperlinks'))
      return m
    }
    for (const key of keys) copySheet(current.getMap('xlsx:sheets').get(key), key)
    if (keys.length) {
      const gone = copySheet(current.getMap('xlsx:sheets').get(keys[0]), 'replica:9:0')
      if (version >= 4) gone.set('freezePane', [2, 0, 2, 0, false, false])
    }
  })
  return Y.encodeStateAsUpdate(d)
}

async function main () {
  const [driverPath, corpus] = process.argv.slice(2)
  const ours = new Driver(driverPath)
  const books = fs.readdirSync(corpus).filter(f => f.endsWith('.xlsx')).sort()
  let opened = 0
  let cells = 0
  let sample = null
  for (const book of books) {
    const rep = await ours.call(`open ${path.join(corpus, book)}`)
    if (rep === 'skip') continue
    const [status, updateHex, dumpHex] = rep.split(' ')
    if (status !== 'ok') { fail(book, rep); continue }
    opened++
    const update = unhex(updateHex)
    const sheets = JSON.parse(Buffer.from(dumpHex, 'hex').toString('utf8'))
    cells += checkDocument(book, copyOf(update), sheets)
    if (!sample && sheets.length > 1 && sheets[0].cells.some(c => c[4] !== null && c[2] !== 0)) sample = { book, update }
  }
  if (opened < 400) fail('only', opened, 'workbooks opened')
  console.log(`${opened} workbooks, ${cells} cells checked`)

  // The last command re-opens the sample so the driver binds against its base.
  const again = await ours.call(`open ${path.join(corpus, sample.book)}`)
  const base = copyOf(unhex(again.split(' ')[1]))
  const baseUpdate = Y.encodeStateAsUpdate(base)
  for (const [name, mutate, strict, lenient] of malformations()) {
    const d = copyOf(baseUpdate)
    d.transact(() => mutate(d))
    const u = hex(Y.encodeStateAsUpdate(d))
    for (const [flag, want] of [['1', strict], ['0', lenient]]) {
      const got = await ours.call(`bind ${flag} ${u}`)
      const ok = want === '' ? got === 'ok' : want === 'left not canonical' ? got.startsWith('left cell format ') && got.endsWith(' is not canonical') : want.startsWith('left ') ? got === want : got.startsWith('err ') && (got === 'err ' + want || (want === 'not canonical' && got.endsWith(' is not canonical')))
      if (!ok) fail(sample.book, name, `strict=${flag}`, JSON.stringify(got), 'want', JSON.stringify(want))
    }
  }

  for (const version of [3, 4, 5]) {
    const fp = (await ours.call(`fp ${version} ${version >= 4 ? 1 : 0}`)).split(' ')[1]
    const rep = await ours.call(`hydrate ${hex(olderDocument(base, version, fp))}`)
    const [status, first, second, bound, stateHex] = rep.split(' ')
    if (status !== 'ok' || first !== 'true' || second !== 'false' || bound !== 'bound') { fail('hydrate', version, rep.slice(0, 200)); continue }
    const d = copyOf(unhex(stateHex))
    const meta = d.getMap('xlsx')
    if (meta.get('schemaVersion') !== 6) fail('hydrate', version, 'schemaVersion', meta.get('schemaVersion'))
    if (meta.get('baseFingerprint') !== base.getMap('xlsx').get('baseFingerprint')) fail('hydrate', version, 'fingerprint')
    const order = d.getArray('xlsx:sheet-order').toArray()
    if (canon(order) !== canon(base.getArray('xlsx:sheet-order').toArray())) fail('hydrate', version, 'order', order)
    const sheets = d.getMap('xlsx:sheets')
    for (const key of order) {
      const m = sheets.get(key)
      const want = base.getMap('xlsx:sheets').get(key)
      if (canon([...m.keys()].sort()) !== canon(SHEET_KEYS)) fail('hydrate', version, key, [...m.keys()])
      for (const k of ['charts', 'hyperlinks', 'freezePane', 'merges', 'name']) {
        if (canon(m.get(k)) !== canon(want.get(k))) fail('hydrate', version, key, k, canon(m.get(k)), canon(want.get(k)))
      }
      for (const k of ['contents', 'styles', 'colWidths', 'rowHeights']) {
        if (canon(m.get(k).toJSON()) !== canon(want.get(k).toJSON())) fail('hydrate', version, key, k)
      }
    }
    const gone = sheets.get('replica:9:0')
    if (gone.get('charts') !== '[]') fail('hydrate', version, 'inactive charts')
    if (version < 5 && gone.get('hyperlinks') !== '[]') fail('hydrate', version, 'inactive hyperlinks')
    const pane = version < 4 ? null : [2, 0, 2, 0, false, false]
    if (canon(gone.get('freezePane')) !== canon(pane)) fail('hydrate', version, 'inactive freeze pane', gone.get('freezePane'))
  }
  ours.close()
  if (failures) { console.error(`${failures} failures`); process.exit(1) }
  console.log('ok')
}

main()
