// HyperFormula's side of bench/edit/edit_bench.py: the workbook of bench/open/make_million.py
// (same values and formulas) built in memory, then one-cell edits, 10,000 cells in one batch, and
// undo and redo of the batch. Prints one JSON object of medians in microseconds.
//
//   node bench/edit/hyperformula_edit.js ROWS [runs]
'use strict'
const { HyperFormula } = require('hyperformula')

const options = { licenseKey: 'gpl-v3', maxRows: 1048576 }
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

const rows = Number(process.argv[2])
const runs = Number(process.argv[3] || 5)
const data = []
for (let r = 1; r <= rows; r++) data.push(row(r))
const hf = HyperFormula.buildFromArray(data, options)
const out = { rows }

const same = []
const target = Math.floor(rows / 2)
for (let i = 0; i < 2000; i++) {
  const t0 = process.hrtime.bigint()
  hf.setCellContents({ sheet: 0, row: target, col: 0 }, i + 0.25)
  same.push(micros(t0))
}
out.set_same_cell = median(same)
const spread = []
for (let i = 0; i < 2000; i++) {
  const t0 = process.hrtime.bigint()
  hf.setCellContents({ sheet: 0, row: (i * 37) % rows, col: 0 }, i + 0.5)
  spread.push(micros(t0))
}
out.set_spread_rows = median(spread)

if (rows >= 10000) {
  const batch = []
  const undo = []
  const redo = []
  for (let k = 0; k < runs; k++) {
    let t0 = process.hrtime.bigint()
    hf.batch(() => {
      for (let r = 0; r < 10000; r++) hf.setCellContents({ sheet: 0, row: r, col: 0 }, r * 3.5 + k)
    })
    batch.push(micros(t0))
    t0 = process.hrtime.bigint()
    hf.undo()
    undo.push(micros(t0))
    t0 = process.hrtime.bigint()
    hf.redo()
    redo.push(micros(t0))
  }
  out.batch_10k = median(batch)
  out.batch_10k_first = batch[0]
  out.undo_10k = median(undo)
  out.redo_10k = median(redo)
}
console.log(JSON.stringify(out))
