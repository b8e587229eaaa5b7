// The lookup benchmark's workbook (lookups_bench.cpp) in HyperFormula:
// node bench/recalc/lookups_hyperformula.js [rows]. Prints JSON timings in ms.
'use strict';
const { HyperFormula } = require('hyperformula');

const rows = Number(process.argv[2] || 100000);
const options = { licenseKey: 'gpl-v3', maxRows: 1048576 };
const tiers = 1000, regions = 12, summaries = 50;

function book(n) {
  const data = new Array(n);
  for (let r = 0; r < n; r++) {
    const i = r + 1;
    const row = [i, `R${((r * 7919) % regions) + 1}`, ((r * 104729) % 100000) / 10, null,
      `=VLOOKUP(C${i},$L$1:$M$${tiers},2)`, `=XLOOKUP(B${i},$O$1:$O$12,$P$1:$P$12,"none")`,
      `=INDEX($Q$1:$Q$12,MATCH(B${i},$O$1:$O$12,0))`, null, null, null, null, null, null, null, null, null, null];
    if (r < summaries) {
      const key = ((r * 3989) % n) + 1;
      row[9] = r % 2 ? `=XLOOKUP(${key},$A$1:$A$${n},$C$1:$C$${n})` : `=MATCH(${key},$A$1:$A$${n},0)`;
    }
    if (r < tiers) {
      row[11] = r * 10;
      row[12] = r / 1000;
    }
    if (r < regions) {
      row[14] = `R${r + 1}`;
      row[15] = `Region ${r + 1}`;
      row[16] = 0.05 + r / 100;
    }
    data[r] = row;
  }
  return data;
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

const data = book(rows);
const full = time(1, () => HyperFormula.buildFromArray(data, options).destroy());
const hf = HyperFormula.buildFromArray(data, options);
const check = [hf.getCellValue({ sheet: 0, row: 0, col: 4 }), hf.getCellValue({ sheet: 0, row: 1, col: 9 })];
const edit = time(10, (i) => hf.setCellContents({ sheet: 0, row: rows / 2, col: 0 }, 50000.5 + (i + 1) * 1e-3));
const tableEdit = time(5, (i) => hf.setCellContents({ sheet: 0, row: 4, col: 16 }, 0.09 + (i + 1) * 1e-3));
hf.destroy();
console.log(JSON.stringify({ full, edit, tableEdit, check }));
