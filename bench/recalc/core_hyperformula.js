// The core benchmark's common workbook (core_bench.cpp) in HyperFormula:
// node bench/recalc/core_hyperformula.js [rows]. Prints JSON timings in ms.
'use strict';
const { HyperFormula } = require('hyperformula');

const rows = Number(process.argv[2] || 100000);
const options = { licenseKey: 'gpl-v3', maxRows: 1048576 };
const regions = ['North', 'South', 'East', 'West'];
const amount = (r) => ((r * 7919) % 100000) / 100;

function summaries() {
  const f = [];
  for (let k = 1; k <= 8; k++) {
    const c = `"cat${k}"`;
    f.push(`SUMIFS(A:A,C:C,${c},D:D,"North")`, `COUNTIF(C:C,${c})`, `SUMIF(C:C,${c},F:F)`, `MAXIFS(A:A,C:C,${c})`,
      `MINIFS(A:A,C:C,${c},B:B,">0")`);
  }
  f.push('SUM(A:A)', 'AVERAGE(G:G)', 'COUNTIFS(B:B,">10",H:H,TRUE)', 'MEDIAN(A1:A100000)', 'SUBTOTAL(9,F:F)',
    'MAX(I:I)', 'COUNTA(C:C)', 'COUNTIF(D:D,"<>North")');
  return f;
}

function book(n) {
  const summary = summaries();
  const data = new Array(n);
  for (let r = 0; r < n; r++) {
    const i = r + 1;
    data[r] = [amount(r), (r * 31) % 60, `cat${(((r * 7919) >> 3) % 8) + 1}`, regions[r % 4],
      `=IF(A${i}>500,A${i}*0.9,A${i})`, `=ROUND(E${i}*B${i},2)`, `=IFERROR(A${i}/B${i},0)`,
      `=AND(A${i}>100,B${i}<50)`, `=ABS(A${i}-500)+MOD(B${i},7)+INT(A${i}/3)`,
      `=IF(ISNUMBER(A${i}),MAX(A${i},B${i})-MIN(A${i},B${i}),0)`, null, r < summary.length ? `=${summary[r]}` : null];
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
// A full recalculation takes HyperFormula about a minute here: it runs once.
const full = time(1, () => HyperFormula.buildFromArray(data, options).destroy());
const hf = HyperFormula.buildFromArray(data, options);
const check = hf.getCellValue({ sheet: 0, row: 0, col: 11 });
const edit = time(3, (i) => hf.setCellContents({ sheet: 0, row: rows / 2 + 1, col: 0 }, i + 0.25));
hf.destroy();
console.log(JSON.stringify({ full, edit, sumifs: check }));
