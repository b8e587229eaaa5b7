'use strict'
// Reads from stdin a JSON object {runs, rows, cols}: lists of cell writes [row, col, text] (text ""
// clears), each typed one by one into a sheet of its own. Writes one JSON line, per run: after
// each write, the values that a fresh HyperFormula sheet built from the contents so far shows
// over rows x cols, errors as their texts.
const { HyperFormula } = require('hyperformula')

let input = ''
process.stdin.on('data', (d) => { input += d })
process.stdin.on('end', () => {
  const { runs, rows, cols } = JSON.parse(input)
  process.stdout.write(JSON.stringify(runs.map((writes) => run(writes, rows, cols))) + '\n')
})

function run (writes, rows, cols) {
  const contents = Array.from({ length: rows }, () => Array(cols).fill(null))
  const grids = []
  for (const [row, col, text] of writes) {
    const number = Number(text)
    contents[row][col] = text === '' ? null : text.startsWith('=') || isNaN(number) ? text : number
    const hf = HyperFormula.buildFromArray(contents, { licenseKey: 'gpl-v3', useArrayArithmetic: true })
    grids.push(hf.getSheetValues(0).map((line) => line.map((v) => (v !== null && typeof v === 'object' ? v.value : v))))
    hf.destroy()
  }
  return grids
}
