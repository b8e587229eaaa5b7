'use strict'
// A y-websocket relay (the @y/websocket-server connection handler) on a loopback port the system
// picks. Prints {"port": n} once listening; runs until its standard input closes.
const http = require('http')
const { WebSocketServer } = require('ws')
const { setupWSConnection } = require('@y/websocket-server/utils')

const wss = new WebSocketServer({ noServer: true })
wss.on('connection', setupWSConnection)
const server = http.createServer((_req, res) => { res.writeHead(200); res.end('okay') })
server.on('upgrade', (req, socket, head) => wss.handleUpgrade(req, socket, head, (ws) => wss.emit('connection', ws, req)))
server.listen(0, '127.0.0.1', () => process.stdout.write(JSON.stringify({ port: server.address().port }) + '\n'))
process.stdin.on('end', () => process.exit(0))
process.stdin.resume()
