// The new-format updates of bench/authority/remote_bench.py in the form a Yjs peer broadcasts. Our
// second replica sends a diff (its whole delete set); a yjs document holding the receiver's state
// applies each and hands on its transaction's own update (the new structs and only the deletions
// they made), as a Yjs peer broadcasts a local edit. That document's apply of each diff is timed,
// and a second one's apply of each broadcast form.
//
//   node bench/authority/yjs_broadcast.js STATE_FILE IN_FILE OUT_FILE
'use strict'
const fs = require('fs')
const Y = require('yjs')

const micros = (t0) => Number(process.hrtime.bigint() - t0) / 1e3
const hex = (u) => Buffer.from(u).toString('hex')

const [stateFile, inFile, outFile] = process.argv.slice(2)
const state = new Uint8Array(fs.readFileSync(stateFile))
const diffs = JSON.parse(fs.readFileSync(inFile, 'utf8')).map((h) => new Uint8Array(Buffer.from(h, 'hex')))

const relay = new Y.Doc()
Y.applyUpdate(relay, state)
const receiver = new Y.Doc()
Y.applyUpdate(receiver, state)
const broadcast = []
const diffTimes = []
const broadcastTimes = []
for (const d of diffs) {
  let out = null
  const h = (u) => { out = u }
  relay.on('update', h)
  let t0 = process.hrtime.bigint()
  Y.applyUpdate(relay, d, 'remote')
  diffTimes.push(micros(t0))
  relay.off('update', h)
  if (!out) throw new Error('a diff that changed nothing')
  broadcast.push(hex(out))
  t0 = process.hrtime.bigint()
  Y.applyUpdate(receiver, out, 'remote')
  broadcastTimes.push(micros(t0))
}
fs.writeFileSync(outFile, JSON.stringify({ broadcast, diff_us: diffTimes, broadcast_us: broadcastTimes }))
