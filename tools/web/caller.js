// The page's terminal: xterm.js at 80 x 25 with the PC's sixteen colours,
// connected through websockify (which serves this page and bridges its
// WebSocket to the door's telnet line). The door's line should be set up
// with ",utf8" so its code page 437 text arrives as UTF-8.
(function () {
  "use strict";

  // The colours a PC text screen shows, in the order of the ANSI colours.
  const PC_PALETTE = {
    black: "#000000", red: "#aa0000", green: "#00aa00", yellow: "#aa5500",
    blue: "#0000aa", magenta: "#aa00aa", cyan: "#00aaaa", white: "#aaaaaa",
    brightBlack: "#555555", brightRed: "#ff5555", brightGreen: "#55ff55",
    brightYellow: "#ffff55", brightBlue: "#5555ff", brightMagenta: "#ff55ff",
    brightCyan: "#55ffff", brightWhite: "#ffffff",
    background: "#000000", foreground: "#aaaaaa", cursor: "#aaaaaa",
  };

  const term = new Terminal({
    cols: 80, rows: 25, theme: PC_PALETTE, scrollback: 0, cursorBlink: true,
    fontFamily: '"DejaVu Sans Mono", monospace', fontSize: 16,
    fontWeightBold: "normal", drawBoldTextInBrightColors: true, minimumContrastRatio: 1,
  });
  term.open(document.getElementById("terminal"));
  window.callerTerminal = term;   // for the page's own end-to-end test

  const status = document.getElementById("line");
  const scheme = location.protocol === "https:" ? "wss:" : "ws:";
  const socket = new WebSocket(scheme + "//" + location.host + "/", ["binary"]);
  socket.binaryType = "arraybuffer";
  const line = new TelnetLine((bytes) => {
    if (socket.readyState === WebSocket.OPEN) socket.send(bytes);
  });

  socket.onopen = () => { status.textContent = "On line."; term.focus(); };
  socket.onmessage = (event) => term.write(line.receive(new Uint8Array(event.data)));
  socket.onclose = () => { status.textContent = "The door has hung up."; window.callerLineClosed = true; };
  socket.onerror = () => { status.textContent = "The line could not be opened."; };
  term.onData((text) => line.keys(text));
})();
