'use strict'
// Reads lines of JSON arrays of hex-encoded updates, applies each list to a fresh Y.Doc and writes
// one line: the document's four roots in a canonical text (numbers as their float bits, big
// integers marked, map keys sorted), so that Python can compare it with our document.
const Y = require('yjs')
const readline = require('readline')

function canon (v) {
  if (v === undefined || v === null) return 'n'
  if (typeof v === 'boolean') return v ? 't' : 'f'
  if (typeof v === 'number') { const b = Buffer.alloc(8); b.writeDoubleBE(v); return 'd' + b.toString('hex') }
  if (typeof v === 'bigint') return 'i' + v.toString()
  if (typeof v === 'string') return JSON.stringify(v)
  if (v instanceof Uint8Array) return 'b' + Buffer.from(v).toString('hex')
  if (Array.isArray(v)) return '[' + v.map(canon).join(',') + ']'
  return '{' + Object.keys(v).sort().map(k => JSON.stringify(k) + ':' + canon(v[k])).join(',') + '}'
}

readline.createInterface({ input: process.stdin, crlfDelay: Infinity }).on('line', (line) => {
  const doc = new Y.Doc()
  for (const u of JSON.parse(line)) Y.applyUpdate(doc, new Uint8Array(Buffer.from(u, 'hex')))
  const roots = {
    xlsx: doc.getMap('xlsx').toJSON(),
    'xlsx:cell-formats': doc.getMap('xlsx:cell-formats').toJSON(),
    'xlsx:sheet-order': doc.getArray('xlsx:sheet-order').toJSON(),
    'xlsx:sheets': doc.getMap('xlsx:sheets').toJSON()
  }
  process.stdout.write(canon(roots) + '\n')
})
