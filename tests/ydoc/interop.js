'use strict'
// Interop with the reference peer (npm yjs) and, when given, the pycrdt peer:
//  1. identical histories run on yjs and on our engine give identical replies, bytes included;
//  2. random multi-peer histories over a lossy, reordering network converge on every replica.
// Usage: node interop.js <driver> [python pycrdt_peer.py]
const { JsPeers, ProcPeers, rng, value, valueOptions, anyHex } = require('./peers')

const driver = process.argv[2]
const python = process.argv.slice(3)
const HISTORIES = Number(process.env.QX_YDOC_HISTORIES || 150)
let failures = 0
const fail = (...msg) => { failures++; if (failures < 20) console.error('FAIL', ...msg) }

const MAPS = ['m:m', 'm:m', 'm:m/n0', 'm:m/n1', 'a:a/0', 'a:a/1', 'm:m/l0/0']
const ARRAYS = ['a:a', 'a:a', 'm:m/l0', 'm:m/n0/l1']
const KEYS = ['a', 'b', 'c', 'd']

async function randomOp (r, len, P) {
  const k = r.int(12)
  if (k < 4) return `mset ${P} ${r.pick(MAPS)} ${r.pick(KEYS)} ${anyHex(value(r, 0, true))}`
  if (k === 4) return `mdel ${P} ${r.pick(MAPS)} ${r.pick(KEYS)}`
  if (k === 5) {
    const w = r.int(4)
    if (w === 0) return `mmap ${P} m:m n${r.int(2)}`
    if (w === 1) return `marr ${P} m:m l0`
    if (w === 2) return `marr ${P} m:m/n0 l1`
    return `mmap ${P} ${r.pick(MAPS)} ${r.pick(KEYS)}`
  }
  const arr = r.pick(ARRAYS)
  const n = Number(await len(`len ${P} ${arr}`))
  if (n < 0) return null
  if (k <= 7) {
    const vals = []
    for (let i = 1 + r.int(3); i > 0; i--) vals.push(value(r, 0, false))
    return `ains ${P} ${arr} ${r.int(n + 1)} ${anyHex(vals)}`
  }
  if (k === 8) return `apush ${P} ${arr} ${anyHex([value(r, 0, false)])}`
  if (k === 9) return `amap ${P} ${arr} ${r.int(n + 1)}`
  if (n === 0) return null
  const i = r.int(n)
  return `adel ${P} ${arr} ${i} ${1 + r.int(Math.min(3, n - i))}`
}

// One history on `n` peers; exec(i, line, compare) runs a command on peer i.
async function history (seed, n, exec, len, normalize = (x) => x) {
  const r = rng(seed)
  const ids = []
  while (ids.length < n) {
    const id = r.next() < 0.2 ? 2 ** 40 + r.int(1000) : 1 + r.int(9)
    if (!ids.includes(id)) ids.push(id)
  }
  for (let i = 0; i < n; i++) {
    await exec(i, `new p${i} ${ids[i]}${r.next() < 0.2 ? ' nogc' : ''}`)
    await exec(i, `root p${i} m:m`)
    await exec(i, `root p${i} a:a`)
  }
  const network = []
  const steps = 20 + r.int(30)
  for (let s = 0; s < steps; s++) {
    const i = r.int(n)
    const P = `p${i}`
    await exec(i, `begin ${P} -`)
    for (let k = r.next() < 0.25 ? 1 + r.int(4) : 1; k > 0; k--) {
      const op = await randomOp(r, (l) => len(i, l), P)
      if (op) await exec(i, op, false)
    }
    const u = await exec(i, `commit ${P}`)
    if (u !== '-') network.push(u)
    if (network.length && r.next() < 0.7) {
      const j = r.int(n)
      await exec(j, `apply p${j} ${r.pick(network)}`)
    }
    if (r.next() < 0.15) {
      const a = r.int(n)
      const b = r.int(n)
      const sv = await exec(b, `sv p${b}`)
      const d = await exec(a, `update p${a} ${sv}`, 'unless-pending')
      await exec(b, `apply p${b} ${d}`)
    }
    if (r.next() < 0.2) {
      await exec(i, `json ${P}`)
      await exec(i, `pending ${P}`)
      await exec(i, `update ${P}`, 'unless-pending')
    }
  }
  for (let round = 0; round < 2; round++) {
    for (let a = 0; a < n; a++) {
      for (let b = 0; b < n; b++) {
        if (a === b) continue
        const sv = await exec(b, `sv p${b}`)
        await exec(b, `apply p${b} ${await exec(a, `update p${a} ${sv}`, 'unless-pending')}`)
      }
    }
  }
  const states = []
  for (let i = 0; i < n; i++) {
    states.push(normalize(await exec(i, `json p${i}`)))
    const pending = await exec(i, `pending p${i}`)
    if (pending !== '0 0') fail(`seed ${seed}: peer ${i} still pending (${pending})`)
  }
  for (let i = 1; i < n; i++) if (states[i] !== states[0]) fail(`seed ${seed}: peer ${i} diverged\n  ${states[0]}\n  ${states[i]}`)
  return states[0]
}

// A local peer with an undo manager over root map "m", a remote peer, and a fake clock.
async function undoHistory (seed, exec, len) {
  const r = rng(seed)
  for (let i = 0; i < 2; i++) {
    await exec(i, `new p${i} ${i + 1}${r.next() < 0.2 ? ' nogc' : ''}`)
    await exec(i, `root p${i} m:m`)
    await exec(i, `root p${i} a:a`)
  }
  await exec(0, `um p0 m:m ${r.pick([0, 100, 500])} t:local`)
  let now = 1000
  const sync = async (a, b, origin) => {
    const sv = await exec(b, `sv p${b}`)
    await exec(b, `apply p${b} ${await exec(a, `update p${a} ${sv}`, 'unless-pending')} ${origin}`)
  }
  for (let s = 0; s < 40; s++) {
    now += r.pick([0, 30, 60, 130, 600])
    await exec(0, `clock p0 ${now}`)
    const k = r.int(10)
    if (k < 6) {
      const i = k < 4 ? 0 : 1
      await exec(i, `begin p${i} ${i === 0 ? 't:local' : '-'}`)
      for (let n = r.next() < 0.3 ? 2 : 1; n > 0; n--) {
        const op = await randomOp(r, (l) => len(i, l), `p${i}`)
        if (op) await exec(i, op, false)
      }
      const u = await exec(i, `commit p${i}`)
      if (u !== '-' && r.next() < 0.8) await exec(1 - i, `apply p${1 - i} ${u} ${i === 0 ? '-' : 't:remote'}`)
    } else if (k === 6) {
      await exec(0, 'stop p0')
    } else {
      await exec(0, k < 9 ? 'undo p0' : 'redo p0')
      await exec(0, 'stacks p0')
      await exec(0, 'json p0')
      if (r.next() < 0.5) await sync(0, 1, '-')
    }
  }
  await sync(1, 0, 't:remote')
  await sync(0, 1, '-')
  const a = await exec(0, 'json p0')
  const b = await exec(1, 'json p1')
  if (a !== b) fail(`undo seed ${seed}: replicas diverged\n  ${a}\n  ${b}`)
}

async function main () {
  const js = new JsPeers()
  const ours = new ProcPeers(driver, [])
  const py = python.length ? new ProcPeers(python[0], python.slice(1)) : null

  // 1. Byte identity: every command runs on both; replies must match.
  const pendingNow = new Map()
  let seedNow = 0
  const trace = process.env.QX_YDOC_TRACE
  const both = async (i, line, compare = true) => {
    if (trace) console.log(line)
    const a = js.exec(line)
    const b = await ours.call(line)
    const cmd = line.split(' ')[0]
    if (cmd === 'pending') pendingNow.set(i, a)
    const skip = compare === false || (compare === 'unless-pending' && js.exec(`pending p${i}`) !== '0 0')
    if (!skip && a !== b) fail(`identity (seed ${seedNow}): ${line.slice(0, 200)}\n  yjs:  ${a.slice(0, 400)}\n  ours: ${b.slice(0, 400)}`)
    return a
  }
  const first = Number(process.env.QX_YDOC_SEED || 1)
  const only = process.env.QX_YDOC_ONLY
  if (!only || only === 'identity') for (let seed = first; seed < first + HISTORIES; seed++) { seedNow = seed; await history(seed, 3, both, (i, l) => js.exec(l)) }
  console.log(`identity: ${HISTORIES} histories`)
  if (!only || only === 'undo') for (let seed = first; seed < first + HISTORIES; seed++) { seedNow = seed; await undoHistory(seed, both, (i, l) => js.exec(l)) }
  console.log(`undo: ${HISTORIES} histories`)

  // 2. Convergence of mixed peers.
  const kinds = py ? [[js, ours, py], [ours, py, js, ours], [py, ours, ours]] : [[js, ours, ours], [ours, js, ours, js]]
  for (let seed = 1; seed <= (only && only !== 'convergence' ? 0 : HISTORIES); seed++) {
    const peers = kinds[seed % kinds.length]
    const exec = (i, line) => peers[i].call(line)
    // pycrdt has no undefined: it reads it as null
    const normalize = peers.includes(py) ? (x) => x.replace(/u/g, 'n') : (x) => x
    valueOptions.pycrdtSafe = peers.includes(py)
    await history(1000 + seed, peers.length, exec, exec, normalize)
  }
  console.log(`convergence: ${HISTORIES} histories${py ? ' with pycrdt' : ''}`)

  ours.close()
  if (py) py.close()
  if (failures) { console.error(`${failures} failures`); process.exit(1) }
}

main().catch((e) => { console.error(e); process.exit(1) })
