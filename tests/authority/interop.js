'use strict'
// Every update and state vector that npm yjs produces in random histories must pass the checked
// decoder and integrate to the same toJSON() as in yjs: maps, arrays, texts with formats and
// embeds, XML, binary content, sub-documents, BigInt, -0, nested types and deletions.
// Usage: node interop.js <collab_driver>    (QX_COLLAB_HISTORIES histories, QX_COLLAB_SEED the first)
const Y = require('yjs')
const { rng, Driver } = require('../support/harness')

const HISTORIES = Number(process.env.QX_COLLAB_HISTORIES || 120)
const FIRST = Number(process.env.QX_COLLAB_SEED || 1)
const hex = (u) => Buffer.from(u).toString('hex')
let failures = 0
const fail = (...m) => { failures++; if (failures < 20) console.error('FAIL', ...m) }

// The driver prints the same canonical text. A sub-document has no JSON form: it reads as its guid.
function canon (v) {
  if (v === undefined) return 'u'
  if (v === null) return 'n'
  if (v === true) return 't'
  if (v === false) return 'f'
  if (typeof v === 'number') { const b = Buffer.alloc(8); b.writeDoubleBE(v); return 'd' + b.toString('hex') }
  if (typeof v === 'bigint') return 'i' + BigInt.asIntN(64, v).toString()
  if (typeof v === 'string') return '"' + Buffer.from(v, 'utf8').toString('hex') + '"'
  if (v instanceof Uint8Array) return 'x"' + Buffer.from(v).toString('hex') + '"'
  if (v instanceof Y.Doc) return canon(v.guid)
  if (Array.isArray(v)) return '[' + v.map(canon).join(',') + ']'
  const keys = Object.keys(v).map(k => [Buffer.from(k, 'utf8').toString('hex'), k]).sort((a, b) => a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0)
  return '{' + keys.map(([h, k]) => '"' + h + '":' + canon(v[k])).join(',') + '}'
}
const docJson = (d) => canon({ m: d.getMap('m').toJSON(), a: d.getArray('a').toJSON(), t: d.getText('t').toJSON(), x: d.getXmlFragment('x').toJSON() })

const STRINGS = ['', 'a', 'hé', '€uro', '😀x', 'line\nbreak', '日本語', 'k'.repeat(200)]
const NUMBERS = [-0, 0, 1, -1, 63, 64, -64, 2 ** 31 - 1, -(2 ** 31 - 1), 2 ** 31, -(2 ** 31), 2 ** 53, NaN, Infinity,
  -Infinity, 0.1, 1e40, 1.5, 5e-324]
const bytes = (r) => new Uint8Array([r.int(256), 7, 0].slice(0, r.int(4)))

// A random atomic value. At the top of a map or array, bytes become binary content; bigint is
// refused by yjs at the top of an array, so arrays get it only nested.
function value (r, depth, top) {
  switch (r.int(top ? 12 : 11)) {
    case 0: return null
    case 1: return r.next() < 0.5
    case 2: return r.int(200000) - 100000
    case 3: return r.pick(NUMBERS)
    case 4: return (r.next() - 0.5) * 1e6
    case 5: return r.pick(STRINGS)
    case 6: { const n = depth < 3 ? r.int(4) : 0; const a = []; for (let i = 0; i < n; i++) a.push(value(r, depth + 1, false)); if (r.next() < 0.3) a.push(bytes(r)); return a }
    case 7: {
      const n = depth < 3 ? r.int(4) : 0
      const o = {}
      for (let i = 0; i < n; i++) o[r.pick(['x', 'y', '2', 'zz', 'é'])] = r.next() < 0.2 ? bytes(r) : value(r, depth + 1, true)
      return o
    }
    case 8: if (!top && depth === 0) return 7; return BigInt(r.int(1000000)) * (r.next() < 0.5 ? -1n : 1n) * 1000000007n
    case 9: return depth > 0 ? undefined : null
    case 10: return bytes(r)
    default: return r.next() < 0.5 ? undefined : BigInt.asIntN(64, -(2n ** 63n) + BigInt(r.int(5)))
  }
}

// A new shared type or sub-document to place in a map or an array.
function newType (r) {
  switch (r.int(8)) {
    case 0: case 1: return new Y.Map()
    case 2: case 3: return new Y.Array()
    case 4: return new Y.Text()
    case 5: return new Y.XmlHook('h')
    case 6: return new Y.XmlElement(r.pick(['P', 'div']))
    default: {
      const opts = [{}, { gc: false }, { autoLoad: true }, { meta: { n: -0, b: 12n, s: 'é' } }][r.int(4)]
      return new Y.Doc(opts)
    }
  }
}

// The shared types of a document, found by walking it (subclasses before their bases).
function types (doc) {
  const found = { maps: [], arrays: [], texts: [], xml: [], elements: [], xmlTexts: [] }
  const walk = (t) => {
    if (t instanceof Y.XmlText) found.xmlTexts.push(t)
    else if (t instanceof Y.Text) found.texts.push(t)
    else if (t instanceof Y.XmlElement) { found.xml.push(t); found.elements.push(t); t.toArray().forEach(walk) }
    else if (t instanceof Y.XmlFragment) { found.xml.push(t); t.toArray().forEach(walk) }
    else if (t instanceof Y.Map) { found.maps.push(t); t.forEach(walk) }
    else if (t instanceof Y.Array) { found.arrays.push(t); t.forEach(walk) }
  }
  walk(doc.getMap('m'))
  walk(doc.getArray('a'))
  walk(doc.getText('t'))
  walk(doc.getXmlFragment('x'))
  return found
}

const seen = new Set()
const ATTRS = [{ bold: true }, { italic: true }, { bold: null }, { color: '#f00', size: 12 }, { link: { href: 'é' } }]

function randomOp (r, doc) {
  const ts = types(doc)
  const count = ts.maps.length + ts.arrays.length + ts.texts.length + ts.xml.length + ts.xmlTexts.length
  const room = count < 40
  const k = r.int(20)
  const key = r.pick(['a', 'b', 'c', 'd'])
  const op = (name, f) => { seen.add(name); f() }
  if (k < 3) op('map set', () => r.pick(ts.maps).set(key, value(r, 0, true)))
  else if (k === 3) op('map delete', () => r.pick(ts.maps).delete(key))
  else if (k === 4) { if (room) op('map type', () => r.pick(ts.maps).set(key, newType(r))) }
  else if (k < 10) {
    const a = r.pick(ts.arrays)
    const n = a.length
    if (k <= 6) { const vals = []; for (let i = 1 + r.int(3); i > 0; i--) vals.push(value(r, 0, false)); op('array insert', () => a.insert(r.int(n + 1), vals)) }
    else if (k === 7) { if (room) op('array type', () => a.insert(r.int(n + 1), [newType(r)])) }
    else if (n > 0) { const i = r.int(n); op('array delete', () => a.delete(i, 1 + r.int(Math.min(4, n - i)))) }
  } else if (k < 15) {
    const t = r.pick(ts.texts)
    const n = t.length
    if (k <= 11) op('text insert', () => t.insert(r.int(n + 1), r.pick(STRINGS), r.next() < 0.4 ? r.pick(ATTRS) : undefined))
    else if (k === 12) op('text embed', () => t.insertEmbed(r.int(n + 1), r.next() < 0.5 ? { image: 'é.png' } : [1, 2]))
    else if (n > 0 && k === 13) { const i = r.int(n); op('text format', () => t.format(i, 1 + r.int(Math.min(5, n - i)), r.pick(ATTRS))) }
    else if (n > 0) { const i = r.int(n); op('text delete', () => t.delete(i, 1 + r.int(Math.min(4, n - i)))) }
  } else {
    const x = r.pick(ts.xml)
    const n = x.length
    if (k === 15) { if (room) op('xml insert', () => x.insert(r.int(n + 1), [r.next() < 0.5 ? new Y.XmlElement(r.pick(['P', 'div', 'span'])) : new Y.XmlText()])) }
    else if (k === 16 && n > 0) { const i = r.int(n); op('xml delete', () => x.delete(i, 1 + r.int(Math.min(2, n - i)))) }
    else if (k === 17 && ts.elements.length) {
      const e = r.pick(ts.elements)
      if (r.next() < 0.75) op('xml attribute', () => e.setAttribute(r.pick(['id', 'class', 'é']), r.pick(STRINGS)))
      else op('xml attribute removal', () => e.removeAttribute(r.pick(['id', 'class', 'é'])))
    } else if (ts.xmlTexts.length) {
      const t = r.pick(ts.xmlTexts)
      const m = t.length
      if (m > 0 && r.next() < 0.3) { const i = r.int(m); op('xml text delete', () => t.delete(i, 1 + r.int(Math.min(3, m - i)))) }
      else op('xml text insert', () => t.insert(r.int(m + 1), r.pick(STRINGS)))
    }
  }
}

async function history (seed, ours) {
  const r = rng(seed)
  const n = 2 + r.int(2)
  const peers = []
  for (let i = 0; i < n; i++) {
    const doc = new Y.Doc({ gc: r.next() < 0.7 })
    doc.clientID = r.next() < 0.2 ? 2 ** 32 + r.int(1e9) : 1 + r.int(2 ** 31)
    const p = { doc, updates: [] }
    doc.on('update', (u) => p.updates.push(u))
    peers.push(p)
  }
  const all = [] // every update in the order produced
  // Checks bytes against both decoders: ours must accept them and integrate like yjs.
  const mirror = new Y.Doc()
  await ours.call('new mirror')
  const feed = async (u, what) => {
    Y.applyUpdate(mirror, u)
    const rep = await ours.call(`apply mirror ${hex(u)}`)
    if (rep !== 'ok') fail(`seed ${seed} ${what}: ${rep} for ${hex(u).slice(0, 300)}`)
  }
  const fresh = async (u, what) => {
    const d = new Y.Doc()
    Y.applyUpdate(d, u)
    await ours.call('new f')
    const rep = await ours.call(`apply f ${hex(u)}`)
    if (rep !== 'ok') { fail(`seed ${seed} ${what}: ${rep} for ${hex(u).slice(0, 300)}`); return }
    const a = docJson(d) + (d.store.pendingStructs || d.store.pendingDs ? ' pending' : '')
    const b = await ours.call('json f')
    if (a !== b) fail(`seed ${seed} ${what}: content differs\n  yjs:  ${a.slice(0, 300)}\n  ours: ${b.slice(0, 300)}`)
  }
  const checkSv = async (sv, what) => {
    const want = [...Y.decodeStateVector(sv).entries()].sort((x, y) => x[0] - y[0]).map(([c, k]) => `${c}:${k},`).join('')
    const got = await ours.call(`sv ${hex(sv)}`)
    if (got !== want) fail(`seed ${seed} ${what}: state vector ${hex(sv)}: ${got} want ${want}`)
  }
  const steps = 15 + r.int(30)
  const held = []
  for (let s = 0; s < steps; s++) {
    const p = r.pick(peers)
    p.doc.transact(() => { for (let k = r.next() < 0.3 ? 1 + r.int(4) : 1; k > 0; k--) randomOp(r, p.doc) })
    for (const u of p.updates) {
      all.push(u)
      // Some updates reach the mirror late, so that both sides hold pending content for a while.
      if (r.next() < 0.15) held.push(u); else await feed(u, 'update')
    }
    p.updates.length = 0
    if (held.length && r.next() < 0.3) await feed(held.shift(), 'late update')
    if (r.next() < 0.5) {
      const q = r.pick(peers)
      if (q !== p) {
        const sv = Y.encodeStateVector(q.doc)
        await checkSv(sv, 'state vector')
        const d = Y.encodeStateAsUpdate(p.doc, sv)
        Y.applyUpdate(q.doc, d)
        await fresh(d, 'diff')
        q.updates.length = 0
      }
    }
  }
  while (held.length) await feed(held.shift(), 'late update')
  for (const p of peers) {
    await fresh(Y.encodeStateAsUpdate(p.doc), 'whole state')
    await checkSv(Y.encodeStateVector(p.doc), 'state vector')
  }
  // Merged updates carry skip blocks where their parts leave gaps.
  for (let k = 0; k < 4 && all.length > 1; k++) {
    const part = all.filter(() => r.next() < 0.5)
    if (part.length) await fresh(Y.mergeUpdates(part), 'merged updates')
  }
  await fresh(Y.mergeUpdates(all), 'all merged')
  const a = docJson(mirror)
  const b = await ours.call('json mirror')
  if (a !== b) fail(`seed ${seed}: mirror differs\n  yjs:  ${a.slice(0, 300)}\n  ours: ${b.slice(0, 300)}`)
}

async function main () {
  const ours = new Driver(process.argv[2])
  for (let seed = FIRST; seed < FIRST + HISTORIES; seed++) await history(seed, ours)
  ours.close()
  // The generator must keep reaching every kind of change, or the check above proves less than it says.
  const kinds = ['map set', 'map delete', 'map type', 'array insert', 'array type', 'array delete', 'text insert',
    'text embed', 'text format', 'text delete', 'xml insert', 'xml delete', 'xml attribute', 'xml attribute removal',
    'xml text insert', 'xml text delete']
  for (const k of kinds) if (!seen.has(k)) fail(`no history made a change of kind "${k}"`)
  console.log(`${HISTORIES} histories from seed ${FIRST}`)
  if (failures) { console.error(`${failures} failures`); process.exit(1) }
}

main().catch((e) => { console.error(e); process.exit(1) })
