// The recalc benchmarks' workbooks in HyperFormula: node bench/recalc/hyperformula_bench.js
'use strict';
const { HyperFormula } = require('hyperformula');

const options = { licenseKey: 'gpl-v3', maxRows: 1048576 };

function gridData(rows) {
  const texts = Array.from({ length: 100 }, (_, i) => `text ${i}`);
  const data = new Array(rows);
  for (let r = 0; r < rows; r++) {
    const row = new Array(10);
    for (let c = 0; c < 4; c++) row[c] = r * 0.5 + c;
    for (let c = 4; c < 9; c++) row[c] = texts[(r + c) % 100];
    row[9] = `=SUM(A${r + 1}:D${r + 1})*2`;
    data[r] = row;
  }
  return data;
}

function chainData(length) {
  const data = [[1]];
  for (let r = 1; r < length; r++) data.push([`=A${r}+1`]);
  return data;
}

// Wall and CPU time, like Google Benchmark's Time and CPU columns.
function time(label, runs, fn) {
  const wall = [];
  const cpu = [];
  for (let i = 0; i < runs; i++) {
    const t0 = process.hrtime.bigint();
    const c0 = process.cpuUsage();
    fn(i);
    const c = process.cpuUsage(c0);
    wall.push(Number(process.hrtime.bigint() - t0) / 1e6);
    cpu.push((c.user + c.system) / 1e3);
  }
  const median = (xs) => xs.sort((a, b) => a - b)[Math.floor(xs.length / 2)].toFixed(2);
  console.log(`${label}: median ${median(wall)} ms wall, ${median(cpu)} ms cpu over ${runs} runs`);
}

const grid = gridData(100000);
time('full recalculation, buildFromArray of 100k x 10', 5, () => {
  HyperFormula.buildFromArray(grid, options).destroy();
});

for (const rows of [10000, 100000]) {
  const hf = HyperFormula.buildFromArray(gridData(rows), options);
  time(`one-cell edit, ${rows} rows`, 50, (i) => hf.setCellContents({ sheet: 0, row: rows / 2, col: 1 }, i + 0.25));
  hf.destroy();
}

for (const length of [10000, 100000]) {
  const hf = HyperFormula.buildFromArray(chainData(length), options);
  time(`chain head edit, ${length} cells`, 10, (i) => hf.setCellContents({ sheet: 0, row: 0, col: 0 }, i + 2));
  hf.destroy();
}
