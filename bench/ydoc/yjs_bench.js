'use strict'
// The workloads of ydoc_bench.cpp on the reference implementation (npm yjs).
// Run: NODE_PATH=node_modules node --expose-gc bench/ydoc/yjs_bench.js
const Y = require('yjs')

const N = 1000000
const time = (name, fn, runs = 3) => {
  let best = Infinity
  for (let r = 0; r < runs; r++) {
    const t0 = process.hrtime.bigint()
    fn()
    best = Math.min(best, Number(process.hrtime.bigint() - t0) / 1e6)
  }
  console.log(`${name} ${best.toFixed(1)} ms`)
}
const fill = (d, n) => d.transact(() => { const m = d.getMap('m'); for (let i = 0; i < n; i++) m.set('k' + i, i) })
const newDoc = (id) => { const d = new Y.Doc(); d.clientID = id; return d }

time('BM_MapSet1M', () => fill(newDoc(1), N))
const full = newDoc(1)
fill(full, N)
let u
time('BM_EncodeState1M', () => { u = Y.encodeStateAsUpdate(full) })
time('BM_ApplyState1M', () => Y.applyUpdate(newDoc(2), u))
time('BM_SmallTransactions100k', () => {
  const d = newDoc(1)
  const m = d.getMap('m')
  for (let i = 0; i < 100000; i++) m.set('k' + (i % 1000), i)
})
time('BM_ThreePeerHistory', () => {
  const peers = [newDoc(1), newDoc(2), newDoc(3)]
  const inbox = [[], [], []]
  let seed = 7
  const rnd = () => { seed = (seed * 1103515245 + 12345) >>> 0; return seed >>> 8 }
  for (let step = 0; step < 20000; step++) {
    const p = rnd() % 3
    for (const x of inbox[p]) Y.applyUpdate(peers[p], x)
    inbox[p] = []
    const d = peers[p]
    let out = null
    const h = (x) => { out = x }
    d.on('update', h)
    d.transact(() => {
      const m = d.getMap('m')
      const a = d.getArray('a')
      const len = a.length
      switch (rnd() % 4) {
        case 0: m.set('k' + (rnd() % 100), step); break
        case 1: m.delete('k' + (rnd() % 100)); break
        case 2: a.insert(len ? rnd() % (len + 1) : 0, [step, 'x']); break
        default: if (len) a.delete(rnd() % len, 1)
      }
    })
    d.off('update', h)
    for (let q = 0; q < 3; q++) if (q !== p && out) inbox[q].push(out)
  }
})
if (global.gc) {
  global.gc()
  const before = process.memoryUsage().heapUsed
  const d = newDoc(1)
  fill(d, N)
  global.gc()
  console.log(`BM_MemoryPerMapEntry ${((process.memoryUsage().heapUsed - before) / N).toFixed(1)} bytes`)
}
