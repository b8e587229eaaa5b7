// Pieces the node oracles share: a seeded generator and a driver process spoken to line by line.
'use strict'
const { spawn } = require('child_process')
const readline = require('readline')

// Seeded random numbers (mulberry32).
function rng (seed) {
  let a = seed >>> 0
  const next = () => {
    a = (a + 0x6D2B79F5) >>> 0
    let t = a
    t = Math.imul(t ^ (t >>> 15), t | 1)
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61)
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296
  }
  return { next, int: (n) => Math.floor(next() * n), pick: (xs) => xs[Math.floor(next() * xs.length)] }
}

// A child process answering one line for each line sent; its exit before close() ends the test.
class Driver {
  constructor (cmd, args = []) {
    this.proc = spawn(cmd, args, { stdio: ['pipe', 'pipe', 'inherit'] })
    this.waiting = []
    this.closing = false
    const die = (why) => { if (!this.closing) { console.error(`${[cmd, ...args].join(' ')}: ${why}`); process.exit(1) } }
    this.proc.on('error', (e) => die(e.message))
    this.proc.on('exit', (code) => die(`exited with ${code}`))
    readline.createInterface({ input: this.proc.stdout, crlfDelay: Infinity }).on('line', (l) => this.waiting.shift()(l))
  }
  call (line) { return new Promise((resolve) => { this.waiting.push(resolve); this.proc.stdin.write(line + '\n') }) }
  close () { this.closing = true; this.proc.stdin.end() }
}

module.exports = { rng, Driver }
