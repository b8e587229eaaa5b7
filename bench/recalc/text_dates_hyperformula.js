// The text and date workbook of text_dates_bench.cpp in HyperFormula:
// node bench/recalc/text_dates_hyperformula.js [rows]
'use strict';
const fs = require('fs');
const path = require('path');
const { HyperFormula } = require('hyperformula');

const rows = Number(process.argv[2] || 100000);
const templates = fs.readFileSync(path.join(__dirname, 'text_dates_formulas.txt'), 'utf8').split('\n').filter(Boolean);
const words = ['alpha', 'Beta', 'gamma  delta', 'Epsilon', 'zeta', 'ETA', 'theta'];

function sheet() {
  const data = new Array(rows);
  for (let r = 0; r < rows; r++) {
    const row = [`Item ${words[r % 7]} ${String(r % 1000).padStart(3, '0')}`, 44000 + ((r * 7) % 3000), r * 0.25];
    for (const t of templates) row.push('=' + t.replaceAll('{r4}', String(r + 5)).replaceAll('{r}', String(r + 1)));
    data[r] = row;
  }
  return data;
}

function median(xs) {
  return xs.sort((a, b) => a - b)[Math.floor(xs.length / 2)];
}

function ms(fn) {
  const t0 = process.hrtime.bigint();
  fn();
  return Number(process.hrtime.bigint() - t0) / 1e6;
}

const options = { licenseKey: 'gpl-v3', maxRows: 1048576 };
const data = sheet();
const full = [];
let hf;
for (let i = 0; i < 3; i++) {
  if (hf) hf.destroy();
  full.push(ms(() => { hf = HyperFormula.buildFromArray(data, options); }));
}
// The first edits warm the code paths up and are not counted.
const edits = [];
for (let i = 0; i < 220; i++) {
  const t = ms(() => hf.setCellContents({ sheet: 0, row: rows / 2, col: 1 }, 45001 + (i % 300)));
  if (i >= 20) edits.push(t);
}
// A check that the functions ran: errors would make the comparison meaningless.
const errors = hf.getSheetValues(0).flat().filter((v) => v && typeof v === 'object' && v.type).length;
console.log(JSON.stringify({ full_ms: median(full), edit_us: median(edits) * 1000, errors }));
