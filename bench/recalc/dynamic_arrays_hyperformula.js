// The dynamic-array workbook of dynamic_arrays_bench.cpp in HyperFormula, timings in JSON:
// node bench/recalc/dynamic_arrays_hyperformula.js
'use strict';
const { HyperFormula } = require('hyperformula');

const options = { licenseKey: 'gpl-v3', maxRows: 1048576 };
const rows = 100000;

function data() {
  const out = new Array(rows);
  for (let r = 0; r < rows; r++) {
    const row = new Array(11).fill(null);
    row[0] = (r * 37) % 1000;
    row[1] = `k${r % 500}`;
    row[2] = r % 97;
    row[3] = `=SUM(HSTACK(A${r + 1},C${r + 1}))*2`;
    out[r] = row;
  }
  out[0][5] = `=SORT(A1:C${rows},1,-1)`;
  out[0][8] = `=FILTER(A1:A${rows},C1:C${rows}>50)`;
  out[0][9] = `=UNIQUE(B1:B${rows})`;
  out[0][10] = `=SEQUENCE(${rows})`;
  return out;
}

function time(runs, fn) {
  const wall = [];
  for (let i = 0; i < runs; i++) {
    const t0 = process.hrtime.bigint();
    fn(i);
    wall.push(Number(process.hrtime.bigint() - t0) / 1e6);
  }
  return wall.sort((a, b) => a - b)[Math.floor(runs / 2)];
}

const sheet = data();
const full = time(3, () => HyperFormula.buildFromArray(sheet, options).destroy());
const hf = HyperFormula.buildFromArray(sheet, options);
for (const col of [3, 5, 8, 9, 10]) {
  const v = hf.getCellValue({ sheet: 0, row: 1, col });
  if (typeof v !== 'number' && typeof v !== 'string') throw new Error(`column ${col} gave ${JSON.stringify(v)}`);
}
const edit = time(10, (i) => hf.setCellContents({ sheet: 0, row: rows / 2, col: 0 }, i + 0.25));
hf.destroy();
console.log(JSON.stringify({ full, edit }));
