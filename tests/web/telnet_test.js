// The web page's telnet filter (tools/web/telnet.js), as data: the bytes a
// door sends, in chunks as the WebSocket may split them, against the data
// the terminal gets and the answers sent back.
"use strict";
const assert = require("node:assert/strict");
const path = require("node:path");
const { TelnetLine } = require(path.join(__dirname, "..", "..", "tools", "web", "telnet.js"));

const IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;

const cases = [
  { name: "plain text passes", chunks: [[72, 105]], data: [72, 105], sent: [] },
  { name: "a doubled IAC is one data byte", chunks: [[IAC, IAC, 65]], data: [255, 65], sent: [] },
  { name: "the door's offers are taken", chunks: [[IAC, WILL, 1, IAC, WILL, 3, IAC, DO, 0]],
    data: [], sent: [[IAC, DO, 1], [IAC, DO, 3], [IAC, WILL, 0]] },
  { name: "other options are refused", chunks: [[IAC, WILL, 24, IAC, DO, 31, 66]],
    data: [66], sent: [[IAC, DONT, 24], [IAC, WONT, 31]] },
  { name: "each request is answered once", chunks: [[IAC, WILL, 24, IAC, WILL, 24, IAC, WILL, 24]],
    data: [], sent: [[IAC, DONT, 24]] },
  { name: "a command split across chunks", chunks: [[65, IAC], [WILL], [1, 66]],
    data: [65, 66], sent: [[IAC, DO, 1]] },
  { name: "a subnegotiation is skipped whole, IACs inside it too",
    chunks: [[IAC, SB, 24, 1, IAC, IAC, 9, IAC], [SE, 67]], data: [67], sent: [] },
  { name: "one-byte commands vanish", chunks: [[IAC, 241, IAC, 249, 68]], data: [68], sent: [] },
];

for (const c of cases) {
  const sent = [];
  const line = new TelnetLine((bytes) => sent.push(Array.from(bytes)));
  const data = [];
  for (const chunk of c.chunks) data.push(...line.receive(Uint8Array.from(chunk)));
  assert.deepEqual(data, c.data, c.name + ": data");
  assert.deepEqual(sent, c.sent, c.name + ": answers");
}

// Keys: text as UTF-8, CR as CR NUL.
const sent = [];
new TelnetLine((bytes) => sent.push(...bytes)).keys("a\r\u00ff\u2591");
assert.deepEqual(sent, [97, 13, 0, 0xc3, 0xbf, 0xe2, 0x96, 0x91]);
console.log("telnet filter: %d cases passed", cases.length + 1);
