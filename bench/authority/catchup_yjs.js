'use strict'
// npm yjs applying a whole state to a fresh document, then an update to it: seconds and the peak
// resident memory added (MiB), as one JSON line. node catchup_yjs.js state.bin update.bin
const Y = require('yjs')
const fs = require('fs')

const rss = (field) => {
  const line = fs.readFileSync('/proc/self/status', 'utf8').split('\n').find(l => l.startsWith(field + ':'))
  return line ? Number(line.split(/\s+/)[1]) : 0
}
function measured (fn) {
  fs.writeFileSync('/proc/self/clear_refs', '5')
  const base = rss('VmRSS')
  const t = process.hrtime.bigint()
  fn()
  return [Number(process.hrtime.bigint() - t) / 1e9, (rss('VmHWM') - base) / 1024]
}

const state = new Uint8Array(fs.readFileSync(process.argv[2]))
const update = new Uint8Array(fs.readFileSync(process.argv[3]))
const doc = new Y.Doc()
const [catchupS, catchupMib] = measured(() => Y.applyUpdate(doc, state))
const [updateS, updateMib] = measured(() => Y.applyUpdate(doc, update))
process.stdout.write(JSON.stringify({ catchup_s: catchupS, catchup_mib: catchupMib, update_s: updateS, update_mib: updateMib }) + '\n')
