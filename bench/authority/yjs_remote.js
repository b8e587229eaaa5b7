// The peer side of bench/authority/remote_bench.py. A yjs document holding our workbook's whole
// state writes one-cell updates (column A of rows spread over the sheet, which the I formula of
// its row reads), updates of other kinds (below) and one 10,000-cell update, written out for
// our workbook to apply. A second
// yjs document of the same state applies each update while HyperFormula, holding the same
// workbook, sets the cell and recalculates its dependants: that pair is timed beside us.
//
//   node bench/authority/yjs_remote.js STATE_FILE ROWS COUNT OUT_FILE
'use strict'
const fs = require('fs')
const Y = require('yjs')
const { HyperFormula } = require('hyperformula')

const CATEGORIES = ['north', 'south', 'east', 'west', 'centre', 'harbour', 'airport', 'depot']
function row (r) {
  const a = r
  const b = r * 0.5
  const c = (r * 37 % 1000) / 10
  const d = -(r % 97) * 1.25
  return [a, b, c, d, CATEGORIES[r % CATEGORIES.length], `item ${r % 1000}`, `customer ${r}`,
    `batch ${(r * 7919) % 10007}`, `=SUM(A${r}:D${r})*2`, r * 1.25]
}

const micros = (t0) => Number(process.hrtime.bigint() - t0) / 1e3
const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)]
const hex = (u) => Buffer.from(u).toString('hex')

const [stateFile, rowsArg, countArg, outFile] = process.argv.slice(2)
const rows = Number(rowsArg)
const count = Number(countArg)
const state = new Uint8Array(fs.readFileSync(stateFile))

const writer = new Y.Doc()
writer.clientID = 424242
Y.applyUpdate(writer, state)
const reader = new Y.Doc()
Y.applyUpdate(reader, state)
const data = []
for (let r = 1; r <= rows; r++) data.push(row(r))
const notes = []
for (let r = 1; r <= 50; r++) notes.push([r, `=Data!I${r}+A${r}`])
const hf = HyperFormula.buildFromSheets({ Data: data, Notes: notes }, { licenseKey: 'gpl-v3', maxRows: 1048576 })
const contents = writer.getMap('xlsx:sheets').get('sheet:0').get('contents')

function write (cells) {
  let out = null
  const h = (u) => { out = u }
  writer.on('update', h)
  writer.transact(() => { for (const [r, v] of cells) contents.set(`${r}:0`, [0n, [1n, v]]) })
  writer.off('update', h)
  return out
}

const one = []
const oneTimes = []
for (let i = 0; i < count; i++) {
  const r = (i * 37) % rows
  const v = i + 0.25
  const u = write([[r, v]])
  one.push(hex(u))
  const t0 = process.hrtime.bigint()
  Y.applyUpdate(reader, u, 'remote')
  hf.setCellContents({ sheet: 0, row: r, col: 0 }, v)
  oneTimes.push(micros(t0))
}
if (hf.getCellValue({ sheet: 0, row: 0, col: 8 }) === undefined) throw new Error('no formula value')

// One update of each kind per step, rows spread as above: a cell pointed at another format, a
// column width, a cell written by two writers at once (the second of the pair is timed), and
// a cell removed (column J, which nothing reads). The reader times each beside HyperFormula
// doing what the update means for the cells, if anything.
const other = new Y.Doc()
other.clientID = 424243
Y.applyUpdate(other, Y.encodeStateAsUpdate(writer))
const sheet = writer.getMap('xlsx:sheets').get('sheet:0')
const formatKeys = [...writer.getMap('xlsx:cell-formats').keys()]
function capture (doc, f) {
  let out = null
  const h = (u) => { out = out ? Y.mergeUpdates([out, u]) : u }
  doc.on('update', h)
  doc.transact(f)
  doc.off('update', h)
  return out
}
const kinds = { style: [], width: [], concurrent: [], removal: [], other_sheet: [], out_of_order: [], again: [] }
const kindTimes = Object.fromEntries(Object.keys(kinds).map((k) => [k, []]))
const notesContents = writer.getMap('xlsx:sheets').get('sheet:1').get('contents')
function timed (kind, u, hfWork) {
  kinds[kind].push(hex(u))
  const t0 = process.hrtime.bigint()
  Y.applyUpdate(reader, u, 'remote')
  if (hfWork) hfWork()
  kindTimes[kind].push(micros(t0))
}
for (let i = 0; i < count; i++) {
  const r = (i * 37) % rows
  timed('style', capture(writer, () => sheet.get('styles').set(`${r}:1`, formatKeys[i % formatKeys.length])))
  timed('width', capture(writer, () => sheet.get('colWidths').set(String(i % 40), 9 + (i % 7))))
  // Both writers know everything so far; each then writes K of the row without the other.
  Y.applyUpdate(other, Y.encodeStateAsUpdate(writer, Y.encodeStateVector(other)))
  const mine = capture(writer, () => sheet.get('contents').set(`${r}:10`, [0n, [1n, i + 0.5]]))
  const theirs = capture(other, () => other.getMap('xlsx:sheets').get('sheet:0').get('contents').set(`${r}:10`, [0n, [1n, i + 0.75]]))
  Y.applyUpdate(writer, theirs)
  Y.applyUpdate(other, mine)
  Y.applyUpdate(reader, mine, 'remote')
  timed('concurrent', theirs, () => hf.setCellContents({ sheet: 0, row: r, col: 10 }, i + 0.75))
  kinds.concurrent[i] = [hex(mine), kinds.concurrent[i]]
  // A row met again had its J removed before: it is written back first (untimed, delivered
  // before the removal), since removing nothing makes no update.
  let restore = null
  if (!contents.has(`${r}:9`)) {
    restore = capture(writer, () => contents.set(`${r}:9`, [0n, [1n, i + 0.5]]))
    Y.applyUpdate(reader, restore, 'remote')
    Y.applyUpdate(other, restore)
    hf.setCellContents({ sheet: 0, row: r, col: 9 }, i + 0.5)
  }
  timed('removal', capture(writer, () => sheet.get('contents').delete(`${r}:9`)),
    () => hf.setCellContents({ sheet: 0, row: r, col: 9 }, null))
  if (restore) kinds.removal[i] = [hex(restore), kinds.removal[i]]
  // A number into the second sheet, which its B column reads.
  const n = i % 50
  timed('other_sheet', capture(writer, () => notesContents.set(`${n}:0`, [0n, [1n, i + 0.5]])),
    () => hf.setCellContents({ sheet: 1, row: n, col: 0 }, i + 0.5))
  // Two one-cell writes, the second delivered first (it waits for the first): both timed.
  const early = capture(writer, () => contents.set(`${r}:11`, [0n, [1n, i + 0.5]]))
  const late = capture(writer, () => contents.set(`${r}:12`, [0n, [1n, i + 0.25]]))
  kinds.out_of_order.push([hex(late), hex(early)])
  const t0 = process.hrtime.bigint()
  Y.applyUpdate(reader, late, 'remote')
  Y.applyUpdate(reader, early, 'remote')
  hf.setCellContents({ sheet: 0, row: r, col: 11 }, i + 0.5)
  hf.setCellContents({ sheet: 0, row: r, col: 12 }, i + 0.25)
  kindTimes.out_of_order.push(micros(t0))
  // The first of those delivered again whole.
  timed('again', early)
}

const many = []
for (let r = 0; r < 10000 && r < rows; r++) many.push([r, r * 3.5])
const manyUpdate = write(many)
let t0 = process.hrtime.bigint()
Y.applyUpdate(reader, manyUpdate, 'remote')
hf.batch(() => { for (const [r, v] of many) hf.setCellContents({ sheet: 0, row: r, col: 0 }, v) })
const manyTime = micros(t0)

fs.writeFileSync(outFile, JSON.stringify({
  one,
  many: hex(manyUpdate),
  yjs_hf_one_us: median(oneTimes),
  kinds,
  yjs_hf_kind_us: Object.fromEntries(Object.entries(kindTimes).map(([k, v]) => [k, median(v)])),
  yjs_hf_10k_us: manyTime
}))
