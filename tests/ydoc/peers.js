'use strict'
// Peers that speak the driver's line protocol: the reference implementation (yjs) in this
// process, and child processes (our driver, the pycrdt peer).
let fakeNow = 1000
Date.now = () => fakeNow // before yjs loads: its undo manager reads this clock

const Y = require('yjs')
const enc = require('lib0/encoding')
const dec = require('lib0/decoding')
const { spawn } = require('child_process')
const readline = require('readline')
const { rng } = require('../support/harness')

const hex = (u) => Buffer.from(u).toString('hex')
const unhex = (h) => new Uint8Array(Buffer.from(h || '', 'hex'))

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

const anyHex = (v) => { const e = enc.createEncoder(); enc.writeAny(e, v); return hex(enc.toUint8Array(e)) }
const readAny = (h) => dec.readAny(dec.createDecoder(unhex(h)))
const origin = (s) => (s === undefined || s === '-') ? null : s.startsWith('t:') ? s.slice(2) : s

// The reference peer: every command applied to Y.Docs in this process.
class JsPeers {
  constructor () { this.docs = new Map() }
  resolve (p, path) {
    const parts = path.split('/')
    let cur = parts[0].startsWith('m:') ? p.doc.getMap(parts[0].slice(2)) : p.doc.getArray(parts[0].slice(2))
    for (let i = 1; i < parts.length && cur !== undefined; i++) {
      if (cur instanceof Y.Map) cur = cur.get(parts[i])
      else if (cur instanceof Y.Array) cur = cur.get(Number(parts[i]))
      else return undefined
    }
    return cur
  }
  op (p, t) {
    const [cmd, , path] = t
    const target = this.resolve(p, path)
    if (cmd[0] === 'm') {
      if (!(target instanceof Y.Map)) return 'err no map'
      if (cmd === 'mset') target.set(t[3], readAny(t[4]))
      else if (cmd === 'mmap') target.set(t[3], new Y.Map())
      else if (cmd === 'marr') target.set(t[3], new Y.Array())
      else target.delete(t[3])
      return 'ok'
    }
    if (!(target instanceof Y.Array)) return 'err no array'
    try {
      if (cmd === 'ains') target.insert(Number(t[3]), readAny(t[4]))
      else if (cmd === 'apush') target.push(readAny(t[3]))
      else if (cmd === 'amap') target.insert(Number(t[3]), [new Y.Map()])
      else if (cmd === 'aarr') target.insert(Number(t[3]), [new Y.Array()])
      else target.delete(Number(t[3]), Number(t[4]))
    } catch (e) { return 'err length exceeded' }
    return 'ok'
  }
  exec (line) {
    const t = line.split(' ')
    const cmd = t[0]
    if (cmd === 'new') {
      const doc = new Y.Doc({ gc: t[3] !== 'nogc' })
      doc.clientID = Number(t[2])
      const p = { doc, txn: null, um: null, updates: [] }
      doc.on('update', (u) => p.updates.push(u))
      this.docs.set(t[1], p)
      return 'ok'
    }
    const p = this.docs.get(t[1])
    switch (cmd) {
      case 'root': this.resolve(p, t[2]); return 'ok'
      case 'begin': p.txn = { origin: origin(t[2]), ops: [] }; return 'ok'
      case 'commit': {
        const txn = p.txn
        p.txn = null
        p.updates = []
        p.doc.transact(() => { for (const o of txn.ops) this.op(p, o) }, txn.origin)
        return p.updates.length ? hex(p.updates[0]) : '-'
      }
      case 'mset': case 'mmap': case 'marr': case 'mdel':
      case 'ains': case 'apush': case 'amap': case 'aarr': case 'adel':
        if (p.txn) { p.txn.ops.push(t); return 'ok' }
        return this.op(p, t)
      case 'apply': Y.applyUpdate(p.doc, unhex(t[2]), origin(t[3])); return 'ok'
      case 'sv': return hex(Y.encodeStateVector(p.doc))
      case 'update': return hex(t[2] ? Y.encodeStateAsUpdate(p.doc, unhex(t[2])) : Y.encodeStateAsUpdate(p.doc))
      case 'pending': return (p.doc.store.pendingStructs ? '1' : '0') + ' ' + (p.doc.store.pendingDs ? '1' : '0')
      case 'json': {
        const out = {}
        p.doc.share.forEach((v, k) => { if (v instanceof Y.Map || v instanceof Y.Array) out[k] = v.toJSON() })
        return canon(out)
      }
      case 'len': { const a = this.resolve(p, t[2]); return a instanceof Y.Array ? String(a.length) : '-1' }
      case 'um': {
        const scope = this.resolve(p, t[2])
        p.um = new Y.UndoManager(scope, { captureTimeout: Number(t[3]), trackedOrigins: new Set(t.slice(4).map(origin)) })
        return 'ok'
      }
      case 'undo': return p.um.undo() ? '1' : '0'
      case 'redo': return p.um.redo() ? '1' : '0'
      case 'stop': p.um.stopCapturing(); return 'ok'
      case 'clock': fakeNow = Number(t[2]); return 'ok'
      case 'stacks': return p.um.undoStack.length + ' ' + p.um.redoStack.length
    }
    return 'err unknown command'
  }
  async call (line) { return this.exec(line) }
  close () {}
}

// A child process speaking the protocol on stdin and stdout.
class ProcPeers {
  constructor (cmd, args) {
    this.proc = spawn(cmd, args, { stdio: ['pipe', 'pipe', 'inherit'] })
    this.waiting = []
    this.closing = false
    const die = (why) => { if (!this.closing) { console.error(`${cmd} ${args.join(' ')}: ${why}`); process.exit(1) } }
    this.proc.on('error', (e) => die(e.message))
    this.proc.on('exit', (code) => die(`exited with ${code}`))
    readline.createInterface({ input: this.proc.stdout }).on('line', (l) => this.waiting.shift()(l))
  }
  call (line) {
    return new Promise((resolve) => { this.waiting.push(resolve); this.proc.stdin.write(line + '\n') })
  }
  close () { this.closing = true; this.proc.stdin.end() }
}

const STRINGS = ['', 'a', 'hé', '€uro', '😀x', 'line\nbreak', '日本語', 'k'.repeat(40)]
const SPECIAL = [-0, 2 ** 31, -(2 ** 31), 2 ** 53, 2 ** 31 + 1, NaN, Infinity, -Infinity, 0.1, 1e40, 1.5, -2147483647]

// pycrdt re-encodes received 64-bit integers as floats and -0 as 0, so its peers' histories avoid them.
const valueOptions = { pycrdtSafe: false }

// A random atomic value; `top` says whether undefined and bigint may appear at the top level.
function value (r, depth, top) {
  const v = rawValue(r, depth, top)
  if (!valueOptions.pycrdtSafe) return v
  if (typeof v === 'bigint') return Number(v)
  if (Object.is(v, -0)) return 0
  return v
}

function rawValue (r, depth, top) {
  const k = r.int(top ? 11 : 9)
  switch (k) {
    case 0: return null
    case 1: return r.next() < 0.5
    case 2: return r.int(2000) - 1000
    case 3: return (r.next() - 0.5) * 1e6
    case 4: return r.pick(STRINGS)
    case 5: return r.pick(SPECIAL)
    case 6: { const n = depth < 2 ? r.int(3) : 0; const a = []; for (let i = 0; i < n; i++) a.push(value(r, depth + 1, false)); return a }
    case 7: {
      const n = depth < 2 ? r.int(3) : 0
      const o = {}
      for (let i = 0; i < n; i++) o[r.pick(['x', 'y', '2', 'zz'])] = value(r, depth + 1, true)
      return o
    }
    case 8: return new Uint8Array([r.int(256), r.int(256)].slice(0, r.int(3)))
    case 9: return undefined
    default: return BigInt(r.int(1000000)) * (r.next() < 0.5 ? -1n : 1n) * 1000000007n
  }
}

module.exports = { JsPeers, ProcPeers, rng, value, valueOptions, anyHex, canon, hex, unhex }
