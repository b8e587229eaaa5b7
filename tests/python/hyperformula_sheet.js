'use strict'
// Reads from stdin a JSON object {runs, rows, cols}: lists of cell writes [row, col, text] (text ""
// clears), each typed one by one into a HyperFormula sheet of its own. Writes one JSON line, per
// run: after each write, the values the sheet shows over rows x cols, errors as their texts.
const { HyperFormula } = require('hyperformula')

let input = ''
process.stdin.on('data', (d) => { input += d })
process.stdin.on('end', () => {
  const { runs, rows, cols } = JSON.parse(input)
  process.stdout.write(JSON.stringify(runs.map((writes) => run(writes, rows, cols))) + '\n')
})

function run (writes, rows, cols) {
  const hf = HyperFormula.buildEmpty({ licenseKey: 'gpl-v3', useArrayArithmetic: true })
  const sheet = hf.getSheetId(hf.addSheet('S'))
  const formulas = new Map()
  const grids = []
  for (const [row, col, text] of writes) {
    const number = Number(text)
    const content = text === '' ? null : text.startsWith('=') || isNaN(number) ? text : number
    hf.setCellContents({ sheet, row, col }, [[content]])
    if (typeof content === 'string' && content.startsWith('=')) formulas.set(row + ':' + col, [row, col, content])
    else formulas.delete(row + ':' + col)
    // A spill freed by clearing what blocked it spills again only when its formula is written again.
    for (const [r, c, f] of formulas.values()) hf.setCellContents({ sheet, row: r, col: c }, [[f]])
    const grid = []
    for (let r = 0; r < rows; r++) {
      const line = []
      for (let c = 0; c < cols; c++) {
        const v = hf.getCellValue({ sheet, row: r, col: c })
        line.push(v !== null && typeof v === 'object' ? v.value : v)
      }
      grid.push(line)
    }
    grids.push(grid)
  }
  hf.destroy()
  return grids
}
