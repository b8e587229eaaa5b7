// Random remote histories from npm yjs peers against the twin workbooks of remote_driver: peers
// write and remove cell contents (arrays that spill among them), formats and sizes, remove a sheet's
// maps, give them a value or write them or the sheet map anew, and add formats to the catalogue (now and then
// concurrently, or content the schema refuses), their updates reach the twins late, out of order, merged and twice, between local
// edits of the twins that reach the peers in turn. The twins must stay equal after every step,
// and a good share of the updates must take the short road. Each history opens with updates that
// wait while their deletions of cells the twins hold go in at once (on arrival, and on a retry
// once what they delete has come), then let in: all of those take the short road.
//
// Usage: node remote_interop.js <remote_driver>
'use strict'
const Y = require('yjs')
const crypto = require('crypto')
const { rng, Driver } = require('../support/harness')

const hex = (b) => Buffer.from(b).toString('hex')
const bytes = (h) => new Uint8Array(Buffer.from(h, 'hex'))

const FORMULAS = ['A1+1', 'SUM(A1:C3)', 'B2*2', 'C3', 'S2!A1', 'S1!A2*3', 'A1/0', 'B1', 'A1', 'A2+B2', 'NOW()',
  'SEQUENCE(2,2)', 'TRANSPOSE(A1:B1)']

function content (r) {
  switch (r.int(6)) {
    case 0: return [0n, [1n, r.int(100) / 4]]
    case 1: return [0n, [2n, r.pick(['x', 'y', 'long text '.repeat(3)])]]
    case 2: return [0n, [3n, r.int(2) === 1]]
    case 3: return [1n, r.pick(FORMULAS), [1n, r.int(9)]]
    case 4: return r.int(12) === 0 ? [7n, 'x'] : [0n, [4n, '#N/A']]
    default: return [1n, r.pick(FORMULAS), [0n]]
  }
}

// A format the catalogue may lack: one of its texts with another number format or weight, under
// its own key (now and then under a wrong one, which the workbook refuses).
function newFormat (catalogue, r) {
  const text = r.pick([...catalogue.values()])
    .replace(/"numberFormat":\{[^}]*\}/, r.int(3) === 0
      ? `"numberFormat":{"kind":"builtin","id":${r.pick([2, 3, 10, 14, 49])}}`
      : `"numberFormat":{"kind":"custom","pattern":"${r.pick(['0.0', '0.000', '#,##0.0', '0.0" u"', '0%', '[Red]0', 'yyyy', '00000'])}"}`)
    .replace(/"bold":(true|false)/, `"bold":${r.int(2) === 0}`)
  const key = crypto.createHash('sha256').update(Buffer.from(text, 'utf8')).digest('hex')
  return [r.int(30) === 0 ? key.replace(/^./, (c) => c === '0' ? '1' : '0') : key, text]
}

// One transaction of a few cell writes and removals; its update.
function edit (doc, r) {
  let out = null
  const h = (u) => { out = out ? Y.mergeUpdates([out, u]) : u }
  doc.on('update', h)
  doc.transact(() => {
    // The empty format among them: a cell left holding only that binds to a blank cell.
    const catalogue = doc.getMap('xlsx:cell-formats')
    const formats = [...catalogue.keys()]
    for (let k = 0, n = 1 + r.int(3); k < n; k++) {
      const key = r.int(4) === 0 ? 'sheet:1' : 'sheet:0'
      const sheet = doc.getMap('xlsx:sheets').get(key)
      // A twin's update carries its whole delete set: a peer may have the deletion of a sheet
      // map written anew before the new one.
      if (!(sheet instanceof Y.Map)) continue
      const cell = `${r.int(5)}:${r.int(5)}`
      const what = r.int(15)
      // A nested map removed or given a value is made again where it is written.
      const map = (name) => {
        if (!(sheet.get(name) instanceof Y.Map)) sheet.set(name, new Y.Map())
        return sheet.get(name)
      }
      // Sizes out of range now and then, which the workbook refuses.
      const sizes = map(r.int(2) === 0 ? 'colWidths' : 'rowHeights')
      if (what < 5) map('contents').set(cell, content(r))
      else if (what < 7) map('contents').delete(cell)
      else if (what < 9) map('styles').set(cell, r.pick(formats))
      else if (what < 10) map('styles').delete(cell)
      else if (what < 11) sizes.set(String(r.int(4)), r.int(40) === 0 ? 1e6 : r.pick([0, 8.5, 20, 3n]))
      else if (what < 12) sizes.delete(String(r.int(4)))
      else if (what < 13) {
        const nested = r.pick(['contents', 'styles', 'colWidths', 'rowHeights'])
        if (r.int(3) === 0) {
          // The sheet map written anew, with the sheet's structure and some of its maps' entries.
          const fresh = new Y.Map()
          for (const [name, v] of sheet.entries()) {
            if (!(v instanceof Y.Map)) fresh.set(name, v)
            else if (name !== nested) fresh.set(name, new Y.Map([...v.entries()].filter(() => r.int(3) !== 0)))
          }
          doc.getMap('xlsx:sheets').set(key, fresh)
          break
        }
        if (r.int(2) === 0) sheet.delete(nested)
        else sheet.set(nested, 5)
      } else {
        // Mostly with cells pointed at it in the same update.
        const [key, text] = newFormat(catalogue, r)
        if (!catalogue.has(key)) catalogue.set(key, text)
        if (r.int(4) !== 0) map('styles').set(cell, key)
      }
    }
  }, 'peer')
  doc.off('update', h)
  return out ? hex(out) : null
}

// Writes one transaction on the peer's first sheet: [key, content] sets, [key] removals.
function cells (doc, entries) {
  let out = null
  const h = (u) => { out = out ? Y.mergeUpdates([out, u]) : u }
  doc.on('update', h)
  doc.transact(() => {
    const contents = doc.getMap('xlsx:sheets').get('sheet:0').get('contents')
    for (const [key, v] of entries) v === undefined ? contents.delete(key) : contents.set(key, v)
  }, 'peer')
  doc.off('update', h)
  return hex(out)
}

// Updates overwriting and removing cells the twins hold that reach them before what they follow.
async function overwrites (peers, send) {
  const num = (x) => [0n, [1n, x]]
  const [p, q] = peers
  const sync = () => {
    Y.applyUpdate(q, Y.encodeStateAsUpdate(p, Y.encodeStateVector(q)))
    Y.applyUpdate(p, Y.encodeStateAsUpdate(q, Y.encodeStateVector(p)))
  }
  const sent = []
  const deliver = async (u) => { sent.push((await send('U ' + u, -1))[0]) }
  await deliver(cells(p, [['1:1', num(1)], ['1:2', num(2)], ['2:1', [1n, 'B2*2', [1n, 2]]]]))
  // The later write overwrites a cell and removes another, a formula reading the first.
  const early = cells(p, [['3:1', num(3)]])
  const late = cells(p, [['1:1', num(4)], ['1:2']])
  await deliver(late)
  await deliver(early)
  // q overwrites a cell p wrote, after a write of its own: both reach the twins before p's write,
  // whose arrival lets the deletion in while q's write still waits for q's first.
  const first = cells(p, [['4:1', num(5)]])
  sync()
  const own = cells(q, [['3:3', num(6)]])
  const over = cells(q, [['4:1', num(7)], ['1:1', num(8)]])
  await deliver(over)
  await deliver(first)
  await deliver(own)
  sync()
  if (sent.some((road) => road !== 'short')) {
    console.error(`overwrites waiting took the roads ${sent.join(' ')}`)
    process.exit(1)
  }
}

async function main () {
  const driverPath = process.argv[2]
  const roads = { short: 0, long: 0, refused: 0 }
  for (let seed = 1; seed <= 8; seed++) {
    const r = rng(seed)
    const driver = new Driver(driverPath)
    const first = await new Promise((resolve) => driver.waiting.push(resolve))
    const peers = [new Y.Doc(), new Y.Doc()]
    peers.forEach((p, i) => { p.clientID = 500 + 10 * seed + i; Y.applyUpdate(p, bytes(first.slice(2))) })
    const inbox = []
    let last = null
    const send = async (line, step) => {
      const answer = await driver.call(line)
      if (!answer.startsWith('ok ')) {
        console.error(`seed ${seed} step ${step}: ${answer}`)
        process.exit(1)
      }
      return answer.slice(3).split(' ')
    }
    await overwrites(peers, send)
    for (let step = 0; step < 150; step++) {
      const what = r.next()
      if (what < 0.45) {
        const p = r.int(2)
        const u = edit(peers[p], r)
        if (!u) continue
        inbox.push(u)
        if (r.int(2) === 0) Y.applyUpdate(peers[1 - p], bytes(u))
      } else if (what < 0.8 && inbox.length) {
        let u
        const how = r.int(10)
        if (how < 6) u = inbox.shift()
        else if (how < 8) u = inbox.splice(r.int(inbox.length), 1)[0]
        else if (how < 9 && inbox.length > 1) u = hex(Y.mergeUpdates(inbox.splice(0, 2).map(bytes)))
        else u = last || inbox.shift()
        last = u
        const [road] = await send('U ' + u, step)
        roads[road]++
      } else {
        let line
        if (r.int(3) === 0) {
          // A range formatted here: a number format or a font size, new to the catalogue or not.
          const code = r.pick(['0.0', '0.000', '#,##0.0', '0%', 'yyyy', '0.' + '0'.repeat(1 + r.int(6)) + '" u' + r.int(40) + '"'])
          line = `F ${r.int(4) === 0 ? 1 : 0} ${r.int(5)} ${r.int(5)} ${1 + r.int(2)} ${1 + r.int(2)} ${hex(Buffer.from(code))} ${r.int(2) ? 0 : 6 + r.int(20)}`
        } else {
          const typed = r.pick(['1', '2.5', 'x', '', '=A1+1', '=B1*2', '=S2!A1', 'true'])
          line = `L ${r.int(4) === 0 ? 1 : 0} ${r.int(5)} ${r.int(5)} ${hex(Buffer.from(typed))}`
        }
        const [u] = await send(line, step)
        if (u !== '-') for (const p of peers) if (r.int(4) !== 0) Y.applyUpdate(p, bytes(u))
      }
    }
    driver.close()
  }
  console.log(`remote roads: ${JSON.stringify(roads)}`)
  if (roads.short < 50) {
    console.error('too few updates took the short road')
    process.exit(1)
  }
}

main()
