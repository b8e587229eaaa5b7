'use strict'
// The replica's undo manager against Y.UndoManager on the same histories, both on a fake clock:
// scope "xlsx:sheets", only the local origin tracked, a 500 ms capture timeout. After every step
// the stack sizes and the document must agree.
// Usage: node undo_interop.js <undo_driver>    (QX_COLLAB_UNDO_HISTORIES histories)
let fakeNow = 0
Date.now = () => fakeNow // before yjs loads: its undo manager reads this clock
const Y = require('yjs')
const { rng, Driver } = require('../support/harness')

const HISTORIES = Number(process.env.QX_COLLAB_UNDO_HISTORIES || 150)
let failures = 0
const fail = (...m) => { failures++; if (failures < 20) console.error('FAIL', ...m) }

function canon (v) {
  if (v === undefined) return 'u'
  if (v === null) return 'n'
  if (typeof v === 'number') { const b = Buffer.alloc(8); b.writeDoubleBE(v); return 'd' + b.toString('hex') }
  if (typeof v === 'string') return '"' + Buffer.from(v, 'utf8').toString('hex') + '"'
  if (Array.isArray(v)) return '[' + v.map(canon).join(',') + ']'
  const keys = Object.keys(v).map(k => [Buffer.from(k, 'utf8').toString('hex'), k]).sort((a, b) => a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0)
  return '{' + keys.map(([h, k]) => '"' + h + '":' + canon(v[k])).join(',') + '}'
}

// The same commands on yjs.
class JsReplica {
  exec (line) {
    const t = line.split(' ')
    const origin = (o) => o === 'local' ? this.local : o === 'peer' ? this.peer : o
    switch (t[0]) {
      case 'new': {
        const client = Number(t[1])
        this.doc = new Y.Doc()
        this.doc.clientID = client
        const bytes = (c) => { const b = new Uint8Array(8); let x = BigInt(c); for (let i = 7; i >= 0; i--) { b[i] = Number(x & 255n); x >>= 8n } return b }
        this.local = bytes(client)
        this.peer = bytes(client + 1)
        this.sheets = this.doc.getMap('xlsx:sheets')
        this.order = this.doc.getArray('xlsx:sheet-order')
        this.doc.transact(() => { this.sheets.set('sheet:0', new Y.Map()); this.sheets.set('sheet:1', new Y.Map()) }, 'xlsx:bootstrap')
        this.um = new Y.UndoManager(this.sheets, { captureTimeout: 500, trackedOrigins: new Set([this.local]) })
        return 'ok'
      }
      case 'clock': fakeNow = Number(t[1]); return 'ok'
      case 'sheet': this.doc.transact(() => this.sheets.set(t[2], new Y.Map()), origin(t[1])); return 'ok'
      case 'set': case 'del': {
        const m = this.sheets.get(t[2])
        if (!(m instanceof Y.Map)) { this.doc.transact(() => {}, origin(t[1])); return 'none' }
        this.doc.transact(() => { if (t[0] === 'set') m.set(t[3], Number(t[4])); else m.delete(t[3]) }, origin(t[1]))
        return 'ok'
      }
      case 'order': this.doc.transact(() => this.order.push([t[2]]), origin(t[1])); return 'ok'
      case 'undo': return this.um.undo() ? '1' : '0'
      case 'redo': return this.um.redo() ? '1' : '0'
      case 'state': return `${this.um.undoStack.length}/${this.um.redoStack.length} ${canon(this.sheets.toJSON())} ${canon(this.order.toJSON())}`
    }
    return 'err unknown command'
  }
}

const ORIGINS = ['local', 'local', 'local', 'local', 'peer', 'xlsx:remote', 'xlsx:untracked', 'xlsx:hydrate', 'xlsx:user']
const SHEETS = ['sheet:0', 'sheet:1', 'replica:7:0']

async function history (seed, ours) {
  const r = rng(seed)
  const js = new JsReplica()
  const run = async (line) => {
    const a = js.exec(line)
    const b = await ours.call(line)
    if (a !== b) fail(`seed ${seed}: ${line}\n  yjs:  ${a}\n  ours: ${b}`)
    return a
  }
  await run(`new ${r.next() < 0.3 ? 2 ** 53 - 2 : 1 + r.int(2 ** 31)}`)
  let now = 1000
  for (let s = 0; s < 60; s++) {
    now += r.pick([0, 1, 200, 499, 500, 501, 1200])
    await run(`clock ${now}`)
    const k = r.int(12)
    const o = r.pick(ORIGINS)
    if (k < 5) await run(`set ${o} ${r.pick(SHEETS)} ${r.pick(['a', 'b', 'c'])} ${r.int(100)}`)
    else if (k === 5) await run(`del ${o} ${r.pick(SHEETS)} ${r.pick(['a', 'b', 'c'])}`)
    else if (k === 6) await run(`sheet ${o} ${r.pick(SHEETS)}`)
    else if (k === 7) await run(`order ${o} ${r.pick(SHEETS)}`)
    else await run(r.next() < 0.65 ? 'undo' : 'redo')
    await run('state')
  }
}

async function main () {
  const ours = new Driver(process.argv[2])
  for (let seed = 1; seed <= HISTORIES; seed++) await history(seed, ours)
  ours.close()
  console.log(`${HISTORIES} undo histories`)
  if (failures) { console.error(`${failures} failures`); process.exit(1) }
}

main().catch((e) => { console.error(e); process.exit(1) })
