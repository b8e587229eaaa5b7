'use strict'
// Every update and state vector that npm yjs produces in random histories must pass the checked
// decoder and integrate to the same content as in yjs.
// Usage: node interop.js <collab_driver>
const Y = require('yjs')
const { spawn } = require('child_process')
const readline = require('readline')

const HISTORIES = Number(process.env.QX_COLLAB_HISTORIES || 120)
const hex = (u) => Buffer.from(u).toString('hex')
let failures = 0
const fail = (...m) => { failures++; if (failures < 20) console.error('FAIL', ...m) }

function canon (v) {
  if (v === undefined) return 'u'
  if (v === null) return 'n'
  if (v === true) return 't'
  if (v === false) return 'f'
  if (typeof v === 'number') { const b = Buffer.alloc(8); b.writeDoubleBE(v); return 'd' + b.toString('hex') }
  if (typeof v === 'bigint') return 'i' + BigInt.asIntN(64, v).toString()
  if (typeof v === 'string') return '"' + Buffer.from(v, 'utf8').toString('hex') + '"'
  if (v instanceof Uint8Array) return 'x"' + Buffer.from(v).toString('hex') + '"'
  if (Array.isArray(v)) return '[' + v.map(canon).join(',') + ']'
  const keys = Object.keys(v).map(k => [Buffer.from(k, 'utf8').toString('hex'), k]).sort((a, b) => a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0)
  return '{' + keys.map(([h, k]) => '"' + h + '":' + canon(v[k])).join(',') + '}'
}
const docJson = (d) => canon({ m: d.getMap('m').toJSON(), a: d.getArray('a').toJSON() })

function rng (seed) {
  let a = seed >>> 0
  const next = () => {
    a = (a + 0x6D2B79F5) >>> 0
    let t = a
    t = Math.imul(t ^ (t >>> 15), t | 1)
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61)
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296
  }
  return { next, int: (n) => Math.floor(next() * n), pick: (xs) => xs[Math.floor(next() * xs.length)] }
}

const STRINGS = ['', 'a', 'hé', '€uro', '😀x', 'line\nbreak', '日本語', 'k'.repeat(200)]
const NUMBERS = [-0, 0, 1, -1, 63, 64, -64, 2 ** 31 - 1, -(2 ** 31 - 1), 2 ** 31, -(2 ** 31), 2 ** 53, NaN, Infinity,
  -Infinity, 0.1, 1e40, 1.5, 5e-324]

// A random atomic value. Bytes only nest inside arrays and objects (at the top they would be binary content);
// undefined and bigint are allowed at the top only where yjs allows them (map values).
function value (r, depth, top) {
  switch (r.int(top ? 11 : 10)) {
    case 0: return null
    case 1: return r.next() < 0.5
    case 2: return r.int(200000) - 100000
    case 3: return r.pick(NUMBERS)
    case 4: return (r.next() - 0.5) * 1e6
    case 5: return r.pick(STRINGS)
    case 6: { const n = depth < 3 ? r.int(4) : 0; const a = []; for (let i = 0; i < n; i++) a.push(value(r, depth + 1, false)); if (depth > 0 || r.next() < 0.3) a.push(new Uint8Array([r.int(256), 7].slice(0, r.int(3)))); return a }
    case 7: {
      const n = depth < 3 ? r.int(4) : 0
      const o = {}
      for (let i = 0; i < n; i++) o[r.pick(['x', 'y', '2', 'zz', 'é'])] = r.next() < 0.2 ? new Uint8Array([r.int(256)]) : value(r, depth + 1, true)
      return o
    }
    case 8: if (!top && depth === 0) return 7; return BigInt(r.int(1000000)) * (r.next() < 0.5 ? -1n : 1n) * 1000000007n
    case 9: return depth > 0 ? undefined : null
    default: return r.next() < 0.5 ? undefined : BigInt.asIntN(64, -(2n ** 63n) + BigInt(r.int(5)))
  }
}

// The shared types of a document, found by walking it.
function types (doc) {
  const maps = []
  const arrays = []
  const walk = (t) => {
    if (t instanceof Y.Map) { maps.push(t); t.forEach((v) => walk(v)) } else if (t instanceof Y.Array) { arrays.push(t); t.forEach((v) => walk(v)) }
  }
  walk(doc.getMap('m'))
  walk(doc.getArray('a'))
  return { maps, arrays }
}

function randomOp (r, doc) {
  const { maps, arrays } = types(doc)
  const k = r.int(12)
  const m = r.pick(maps)
  const key = r.pick(['a', 'b', 'c', 'd'])
  if (k < 3) m.set(key, value(r, 0, true))
  else if (k === 3) m.delete(key)
  else if (k === 4) { if (maps.length + arrays.length < 30) m.set(key, r.next() < 0.5 ? new Y.Map() : new Y.Array()) }
  else {
    const a = r.pick(arrays)
    const n = a.length
    if (k <= 7) { const vals = []; for (let i = 1 + r.int(3); i > 0; i--) vals.push(value(r, 0, false)); a.insert(r.int(n + 1), vals) }
    else if (k === 8) { if (maps.length + arrays.length < 30) a.insert(r.int(n + 1), [r.next() < 0.5 ? new Y.Map() : new Y.Array()]) }
    else if (n > 0) { const i = r.int(n); a.delete(i, 1 + r.int(Math.min(4, n - i))) }
  }
}

class Driver {
  constructor (path) {
    this.proc = spawn(path, [], { stdio: ['pipe', 'pipe', 'inherit'] })
    this.waiting = []
    this.proc.on('exit', (c) => { if (!this.closing) { console.error(`driver exited with ${c}`); process.exit(1) } })
    readline.createInterface({ input: this.proc.stdout }).on('line', (l) => this.waiting.shift()(l))
  }
  call (line) { return new Promise((resolve) => { this.waiting.push(resolve); this.proc.stdin.write(line + '\n') }) }
  close () { this.closing = true; this.proc.stdin.end() }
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
  await ours.call(`new mirror`)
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
  for (let seed = 1; seed <= HISTORIES; seed++) await history(seed, ours)
  // Content the shared document never holds stays refused with the decoder's messages.
  const d = new Y.Doc()
  d.clientID = 3
  const outside = []
  d.on('update', (u) => outside.push(u))
  d.getMap('m').set('b', new Uint8Array([1]))
  d.getText('t').insert(0, 'x')
  d.getMap('m').set('t', new Y.Text())
  await ours.call('new x')
  const want = ['update contains an unsupported block type', 'update contains an unsupported block type', 'update contains an unsupported shared type']
  for (let i = 0; i < outside.length; i++) {
    const rep = await ours.call(`apply x ${hex(outside[i])}`)
    if (rep !== 'err ' + want[i]) fail(`outside content ${i}: ${rep}`)
  }
  ours.close()
  console.log(`${HISTORIES} histories`)
  if (failures) { console.error(`${failures} failures`); process.exit(1) }
}

main().catch((e) => { console.error(e); process.exit(1) })
