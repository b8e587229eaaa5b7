// HyperFormula's side of bench/structure/structure_bench.py: the workbook of
// bench/open/make_million.py (same values and formulas) built in memory, then one row inserted at
// the top and undone, several times. Prints one JSON object: the median time in microseconds and
// the peak resident memory in bytes.
//
//   node bench/structure/hyperformula_structure.js ROWS [runs]
'use strict'
const { HyperFormula } = require('hyperformula')

const CATEGORIES = ['north', 'south', 'east', 'west', 'centre', 'harbour', 'airport', 'depot']

function row (r) {
  return [r, r * 0.5, (r * 37 % 1000) / 10, -(r % 97) * 1.25, CATEGORIES[r % CATEGORIES.length], `item ${r % 1000}`,
    `customer ${r}`, `batch ${(r * 7919) % 10007}`, `=SUM(A${r}:D${r})*2`, r * 1.25]
}

const micros = (t0) => Number(process.hrtime.bigint() - t0) / 1e3
const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)]

const rows = Number(process.argv[2])
const runs = Number(process.argv[3] || 5)
const data = []
for (let r = 1; r <= rows; r++) data.push(row(r))
const hf = HyperFormula.buildFromArray(data, { licenseKey: 'gpl-v3', maxRows: 1048576 })
const times = []
for (let k = 0; k < runs; k++) {
  const t0 = process.hrtime.bigint()
  hf.addRows(0, [0, 1])
  times.push(micros(t0))
  hf.undo()
}
if (hf.getCellFormula({ sheet: 0, row: 1, col: 8 }) !== '=SUM(A2:D2)*2') throw new Error('the formulas did not move')
console.log(JSON.stringify({ rows, insert_row_top: median(times), peak_rss: process.resourceUsage().maxRSS * 1024 }))
