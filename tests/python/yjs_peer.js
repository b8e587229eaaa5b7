'use strict'
// npm yjs documents acting as peers of our workbooks. Reads one JSON array a line, a command and
// its arguments, and writes one JSON line back. Bytes travel as hex; cell contents as
// {"n": number} | {"s": text} | {"b": bool} | {"f": formula} | null (remove the cell).
//   ["new", doc, clientId]            a fresh document
//   ["apply", doc, hex]                apply a peer's update
//   ["sv", doc]                        its state vector
//   ["diff", doc, svHex]               the update a peer with that state vector lacks
//   ["set", doc, sheetKey, [[cell, c], ...]]  write (or remove) cells in one transaction; answers its update
//   ["style", doc, sheetKey, [[cell, formatKey or null], ...]]  point cells at cell formats (or remove)
//   ["formats", doc]                   the keys of the cell-format catalogue
//   ["entryId", doc, sheetKey, map, key]  [client, clock] of the item holding the entry (map and
//                                      sheetKey as for "put")
//   ["json", doc]                      the four roots as JSON, big integers as numbers
//   ["rename" | "junk", doc, sheetKey]  a sheet renamed, or a cell content the schema refuses
//   ["text", doc] | ["nestedText", doc, sheetKey]  a root Y.Text written, or a Y.Text under the sheet map
//   ["put", doc, sheetKey, map, [[key, v], ...]]  raw entries of one of the sheet's maps, whatever the
//                                      schema says: v a JSON value, {"text": s} a Y.Text, {"big": n} a
//                                      big integer (also inside arrays), {"map": {k: v}} a Y.Map, null a removal; map "" the sheet map,
//                                      sheetKey null the root map named by map
//   ["shift", doc, sheetKey]           a row inserted at the top as a structural edit writes it
//   ["merge", doc, [hex, ...]]         the updates merged into one (the document is not used)
//   ["undo" | "redo", doc]             step the document's undo manager; answers its update
//   ["canon", doc]                     the four roots in the canonical text of yjs_canon.js
// Over a y-websocket relay:
//   ["provider", doc, url, room, clientId]  a fresh document kept in step by a y-websocket provider
//   ["synced", doc]                    whether its provider has synced with the relay
//   ["connect", wire, url, room]       a bare socket to the relay, carrying y-protocols messages
//   ["send", wire, step, hex]          send a sync message: step 0 (state vector), 1 (answer), 2 (update)
//   ["poll", wire]                     {open, got: [[step, hex], ...]}: the sync messages received since the last poll
//   ["close", doc or wire]
const Y = require('yjs')
const readline = require('readline')

const docs = new Map()
const wires = new Map()
const hex = (u) => Buffer.from(u).toString('hex')
const bytes = (h) => new Uint8Array(Buffer.from(h, 'hex'))

function canon (v) {
  if (v === undefined || v === null) return 'n'
  if (typeof v === 'boolean') return v ? 't' : 'f'
  if (typeof v === 'number') { const b = Buffer.alloc(8); b.writeDoubleBE(v); return 'd' + b.toString('hex') }
  if (typeof v === 'bigint') return 'i' + v.toString()
  if (typeof v === 'string') return JSON.stringify(v)
  if (v instanceof Uint8Array) return 'b' + Buffer.from(v).toString('hex')
  if (Array.isArray(v)) return '[' + v.map(canon).join(',') + ']'
  return '{' + Object.keys(v).sort().map(k => JSON.stringify(k) + ':' + canon(v[k])).join(',') + '}'
}

function content (c) {
  if ('f' in c) return [1n, c.f, [0n]]
  if ('n' in c) return [0n, [1n, c.n]]
  if ('s' in c) return [0n, [2n, c.s]]
  return [0n, [3n, c.b]]
}

// The update one transaction of `fn` makes on `d`.
function capture (d, fn) {
  let out = null
  const h = (u) => { out = out ? Y.mergeUpdates([out, u]) : u }
  d.doc.on('update', h)
  fn()
  d.doc.off('update', h)
  return out ? hex(out) : null
}

function make (clientId) {
  const doc = new Y.Doc()
  doc.clientID = clientId
  const undo = new Y.UndoManager(doc.getMap('xlsx:sheets'), { trackedOrigins: new Set(['peer']), captureTimeout: 0 })
  return { doc, undo }
}

const commands = {
  new: (name, clientId) => { docs.set(name, make(clientId)); return null },
  apply: (d, h) => { Y.applyUpdate(d.doc, bytes(h), 'remote'); return null },
  sv: (d) => hex(Y.encodeStateVector(d.doc)),
  diff: (d, sv) => hex(Y.encodeStateAsUpdate(d.doc, bytes(sv))),
  set: (d, sheet, edits) => capture(d, () => d.doc.transact(() => {
    const cells = d.doc.getMap('xlsx:sheets').get(sheet).get('contents')
    for (const [cell, c] of edits) {
      if (c === null) cells.delete(cell)
      else cells.set(cell, content(c))
    }
  }, 'peer')),
  style: (d, sheet, edits) => capture(d, () => d.doc.transact(() => {
    const styles = d.doc.getMap('xlsx:sheets').get(sheet).get('styles')
    for (const [cell, key] of edits) {
      if (key === null) styles.delete(cell)
      else styles.set(cell, key)
    }
  }, 'peer')),
  formats: (d) => [...d.doc.getMap('xlsx:cell-formats').keys()].sort(),
  entryId: (d, sheet, map, key) => {
    const m = sheet === null ? d.doc.getMap(map) : map === '' ? d.doc.getMap('xlsx:sheets').get(sheet) : d.doc.getMap('xlsx:sheets').get(sheet).get(map)
    const item = m._map.get(key)
    return [item.id.client, item.id.clock]
  },
  json: (d) => JSON.parse(JSON.stringify(roots(d), (_k, v) => typeof v === 'bigint' ? Number(v) : v)),
  rename: (d, sheet) => capture(d, () => d.doc.getMap('xlsx:sheets').get(sheet).set('name', 'Renamed')),
  junk: (d, sheet) => capture(d, () => d.doc.getMap('xlsx:sheets').get(sheet).get('contents').set('0:0', [7n, 'x'])),
  text: (d) => capture(d, () => d.doc.getText('notes').insert(0, 'hi')),
  put: (d, sheet, map, edits) => capture(d, () => d.doc.transact(() => {
    const m = sheet === null ? d.doc.getMap(map) : map === '' ? d.doc.getMap('xlsx:sheets').get(sheet) : d.doc.getMap('xlsx:sheets').get(sheet).get(map)
    const raw = (v) => {
      if (Array.isArray(v)) return v.map(raw)
      if (v && typeof v === 'object' && 'text' in v) return new Y.Text(v.text)
      if (v && typeof v === 'object' && 'big' in v) return BigInt(v.big)
      if (v && typeof v === 'object' && 'map' in v) {
        const m = new Y.Map()
        for (const [k, x] of Object.entries(v.map)) m.set(k, raw(x))
        return m
      }
      return v
    }
    for (const [key, v] of edits) {
      if (v === null) m.delete(key)
      else m.set(key, raw(v))
    }
  }, 'peer')),
  nestedText: (d, sheet) => capture(d, () => d.doc.getMap('xlsx:sheets').get(sheet).set('notes', new Y.Text('hi'))),
  shift: (d, sheet) => capture(d, () => d.doc.transact(() => {
    const meta = d.doc.getMap('xlsx')
    meta.set('structureGeneration', BigInt(meta.get('structureGeneration')) + 1n)
    const cells = d.doc.getMap('xlsx:sheets').get(sheet).get('contents')
    const moved = [...cells.entries()].map(([k, v]) => { const [r, c] = k.split(':'); return [`${+r + 1}:${c}`, v] })
    for (const [k] of [...cells.entries()]) cells.delete(k)
    for (const [k, v] of moved) cells.set(k, v)
  }, 'peer')),
  merge: (d, list) => hex(Y.mergeUpdates(list.map(bytes))),
  undo: (d) => capture(d, () => d.undo.undo()),
  redo: (d) => capture(d, () => d.undo.redo()),
  provider: (name, url, room, clientId) => {
    const WebSocket = require('ws')
    const { WebsocketProvider } = require('y-websocket')
    const peer = make(clientId)
    peer.provider = new WebsocketProvider(url, room, peer.doc, { WebSocketPolyfill: WebSocket, disableBc: true })
    docs.set(name, peer)
    return null
  },
  synced: (d) => d.provider.synced,
  connect: (name, url, room) => {
    const WebSocket = require('ws')
    const decoding = require('lib0/decoding')
    const wire = { ws: new WebSocket(url + '/' + room), open: false, got: [] }
    wire.ws.binaryType = 'arraybuffer'
    wire.ws.on('open', () => { wire.open = true })
    wire.ws.on('close', () => { wire.open = false })
    wire.ws.on('message', (data) => {
      const dec = decoding.createDecoder(new Uint8Array(data))
      if (decoding.readVarUint(dec) !== 0) return // awareness and the rest are not ours
      const step = decoding.readVarUint(dec)
      wire.got.push([step, hex(decoding.readVarUint8Array(dec))])
    })
    wires.set(name, wire)
    return null
  },
  send: (w, step, h) => {
    const encoding = require('lib0/encoding')
    const sync = require('y-protocols/sync')
    const enc = encoding.createEncoder()
    encoding.writeVarUint(enc, 0)
    if (step === 2) sync.writeUpdate(enc, bytes(h))
    else {
      encoding.writeVarUint(enc, step === 0 ? sync.messageYjsSyncStep1 : sync.messageYjsSyncStep2)
      encoding.writeVarUint8Array(enc, bytes(h))
    }
    w.ws.send(encoding.toUint8Array(enc))
    return null
  },
  poll: (w) => { const got = w.got; w.got = []; return { open: w.open, got } },
  close: (d) => {
    if (d.provider) { d.provider.destroy(); d.doc.destroy() } else d.ws.close()
    return null
  },
  canon: (d) => canon(roots(d))
}

function roots (d) {
  return {
    xlsx: d.doc.getMap('xlsx').toJSON(),
    'xlsx:cell-formats': d.doc.getMap('xlsx:cell-formats').toJSON(),
    'xlsx:sheet-order': d.doc.getArray('xlsx:sheet-order').toJSON(),
    'xlsx:sheets': d.doc.getMap('xlsx:sheets').toJSON()
  }
}

// Sockets and providers would keep the process alive: it ends with its input.
readline.createInterface({ input: process.stdin, crlfDelay: Infinity }).on('close', () => process.exit(0)).on('line', (line) => {
  const [cmd, name, ...args] = JSON.parse(line)
  let answer
  try {
    const named = cmd === 'new' || cmd === 'provider' || cmd === 'connect'
    answer = { ok: commands[cmd](named ? name : docs.get(name) || wires.get(name), ...args) }
  } catch (e) {
    answer = { error: String(e) }
  }
  process.stdout.write(JSON.stringify(answer) + '\n')
})
