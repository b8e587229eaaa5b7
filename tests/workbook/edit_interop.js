// Every local update of random edit, undo and redo histories, local and collaborative, fed into
// npm yjs and into pycrdt: both must reach the document our replica holds, step by step, and our
// binding of yjs's whole state must give the workbook's cells back.
//
// Usage: node edit_interop.js <edit_driver> [python pycrdt_peer.py]
'use strict'
const Y = require('yjs')
const { Driver } = require('../support/harness')
const { spawn } = require('child_process')
const readline = require('readline')

const ROOTS = [['xlsx', 'm'], ['xlsx:sheets', 'm'], ['xlsx:sheet-order', 'a'], ['xlsx:cell-formats', 'm']]

const hex = (b) => Buffer.from(b).toString('hex')
const bytes = (h) => new Uint8Array(Buffer.from(h, 'hex'))

function canon (v) {
  if (v === null || v === undefined) return 'n'
  if (v === true) return 't'
  if (v === false) return 'f'
  if (typeof v === 'bigint') return 'i' + v.toString()
  if (typeof v === 'number') {
    const b = Buffer.alloc(8)
    b.writeDoubleBE(v)
    return 'd' + b.toString('hex')
  }
  if (typeof v === 'string') return '"' + Buffer.from(v, 'utf8').toString('hex') + '"'
  if (v instanceof Uint8Array) return 'x"' + hex(v) + '"'
  if (Array.isArray(v)) return '[' + v.map(canon).join(',') + ']'
  const keys = Object.keys(v).map((k) => [Buffer.from(k, 'utf8').toString('hex'), k]).sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0))
  return '{' + keys.map(([h, k]) => '"' + h + '":' + canon(v[k])).join(',') + '}'
}

// pycrdt reads 64-bit integers back as floats and -0 as 0.
function asPycrdtReads (text) {
  return text.replace(/i(-?\d+)/g, (_, n) => {
    const b = Buffer.alloc(8)
    b.writeDoubleBE(Number(n))
    return 'd' + b.toString('hex')
  }).replaceAll('d8000000000000000', 'd0000000000000000')
}

function yjsJson (doc) {
  const out = {}
  for (const [name, kind] of ROOTS) out[name] = (kind === 'm' ? doc.getMap(name) : doc.getArray(name)).toJSON()
  return out
}

// The driver prints its whole history first, then answers one line per bind request.
function runDriver (driver, seed, mode, steps) {
  return new Promise((resolve) => {
    const proc = spawn(driver, [String(seed), mode, String(steps)], { stdio: ['pipe', 'pipe', 'inherit'] })
    const lines = []
    const waiting = []
    let history = null
    readline.createInterface({ input: proc.stdout, crlfDelay: Infinity }).on('line', (l) => {
      if (history === null) {
        if (l === 'E') { history = lines.slice(); resolve({ history, bind: (h) => new Promise((r) => { waiting.push(r); proc.stdin.write('bind ' + h + '\n') }), close: () => proc.stdin.end() }) } else lines.push(l)
      } else waiting.shift()(l)
    })
    proc.on('exit', (code) => { if (history === null) { console.error(`driver exited with ${code}`); process.exit(1) } })
  })
}

async function main () {
  const [driverPath, python, peerScript] = process.argv.slice(2)
  const py = python ? new Driver(python, [peerScript]) : null
  let checked = 0
  for (const mode of ['local', 'collab']) {
    for (let seed = 1; seed <= 12; seed++) {
      const run = await runDriver(driverPath, seed, mode, 40)
      const doc = new Y.Doc()
      const name = `p${mode}${seed}`
      if (py) {
        await py.call(`new ${name} 99`)
        for (const [root, kind] of ROOTS) await py.call(`root ${name} ${kind}:${root}`)
      }
      const start = run.history[0].slice(2)
      Y.applyUpdate(doc, bytes(start))
      if (py) await py.call(`apply ${name} ${start}`)
      for (let i = 1; i < run.history.length; i += 2) {
        const u = run.history[i].slice(2)
        const ours = run.history[i + 1].slice(2)
        if (u !== '-') {
          Y.applyUpdate(doc, bytes(u))
          if (py) await py.call(`apply ${name} ${u}`)
        }
        const step = (i - 1) / 2
        if (canon(yjsJson(doc)) !== ours) {
          console.error(`${mode} seed ${seed} step ${step}: yjs reached another document`)
          process.exit(1)
        }
        if (py && (await py.call(`json ${name}`)) !== asPycrdtReads(ours)) {
          console.error(`${mode} seed ${seed} step ${step}: pycrdt reached another document`)
          process.exit(1)
        }
        checked++
      }
      // pycrdt writes its state back with integers as floats, which the schema refuses: only
      // yjs's whole state is bound.
      const answers = [await run.bind(hex(Y.encodeStateAsUpdate(doc)))]
      run.close()
      for (const a of answers) {
        if (a !== 'same') {
          console.error(`${mode} seed ${seed}: binding a peer's state: ${a}`)
          process.exit(1)
        }
      }
    }
  }
  if (py) py.close()
  console.log(`edit interop: ${checked} steps${py ? ' with pycrdt' : ''}`)
}

main()
