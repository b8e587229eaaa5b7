// The statistics benchmark's workbook (stats_bench.cpp) in HyperFormula, with the functions
// HyperFormula has: node bench/recalc/stats_hyperformula.js [rows]. Prints JSON timings in ms.
'use strict';
const { HyperFormula } = require('hyperformula');

const rows = Number(process.argv[2] || 100000);
const options = { licenseKey: 'gpl-v3', maxRows: 1048576 };

const x = (i) => ((i * 7919) % 1000) / 10 - 50;
const y = (i) => 2 * x(i) + ((i * 104729) % 100) / 50;

function statistics(n) {
  const a = `A1:A${n}`, b = `B1:B${n}`, d = `D1:D${n}`;
  return [
    `STDEV(${a})`, `VAR(${b})`, `VARP(${a})`, `STDEVP(${b})`, `DEVSQ(${a})`, `AVEDEV(${b})`, `SKEW(${a})`,
    `GEOMEAN(${d})`, `HARMEAN(${d})`, `LARGE(${a},100)`, `SMALL(${b},100)`, `PERCENTILE(${a},0.9)`,
    `QUARTILE(${b},1)`, `COVAR(${a},${b})`, `CORREL(${a},${b})`, `SLOPE(${b},${a})`, 'NPV(0.05,D1:D1000)',
  ];
}

function book(n) {
  const stats = statistics(n);
  const data = new Array(n);
  for (let r = 0; r < n; r++) {
    const row = [x(r), y(r), (r % 10) + 1, 100 + ((r * 31) % 5000), `=NORMDIST(A${r + 1},0,30,TRUE)`,
      `=PMT(0.05/12,36,-D${r + 1})`, null, null, null, r < stats.length ? `=${stats[r]}` : null];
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
const full = time(3, () => HyperFormula.buildFromArray(data, options).destroy());
const hf = HyperFormula.buildFromArray(data, options);
const check = hf.getCellValue({ sheet: 0, row: 0, col: 9 });
const edit = time(10, (i) => hf.setCellContents({ sheet: 0, row: rows / 2 + 1, col: 0 }, i + 0.25));
hf.destroy();
console.log(JSON.stringify({ full, edit, stdev: check }));
