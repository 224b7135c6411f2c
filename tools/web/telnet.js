// The browser's side of a door's telnet line: the door's option
// negotiation answered and taken out of the byte stream, the caller's keys
// sent as telnet data (CR as CR NUL).
//
// The door offers ECHO, SUPPRESS-GO-AHEAD and BINARY; the page agrees to
// those and refuses every other option, answering each request once so two
// peers that disagree cannot loop. Subnegotiations are skipped whole; what
// they hold is never acted on. Everything that comes from the line is
// untrusted: the filter's state is a few integers, whatever arrives.
(function (exports) {
  "use strict";

  const IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
  const BINARY = 0, ECHO = 1, SGA = 3;
  const WE_DO = new Set([BINARY, ECHO, SGA]);   // the door may do these
  const WE_WILL = new Set([BINARY, SGA]);       // we do these when asked

  function TelnetLine(send) {
    this.send = send;          // (Uint8Array) -> nothing: bytes to the door
    this.state = "data";
    this.command = 0;
    this.answered = new Set(); // "verb option" pairs already answered
  }

  TelnetLine.prototype.answer = function (verb, option) {
    let reply;
    if (verb === WILL) reply = WE_DO.has(option) ? DO : DONT;
    else if (verb === DO) reply = WE_WILL.has(option) ? WILL : WONT;
    else if (verb === WONT) reply = DONT;
    else reply = WONT;   // DONT
    const key = reply + " " + option;
    if (this.answered.has(key)) return;
    this.answered.add(key);
    this.send(Uint8Array.of(IAC, reply, option));
  };

  // Bytes from the door in, the data bytes among them out.
  TelnetLine.prototype.receive = function (bytes) {
    const out = new Uint8Array(bytes.length);
    let n = 0;
    for (const b of bytes) {
      switch (this.state) {
        case "data":
          if (b === IAC) this.state = "iac"; else out[n++] = b;
          break;
        case "iac":
          if (b === IAC) { out[n++] = IAC; this.state = "data"; }
          else if (b >= WILL && b <= DONT) { this.command = b; this.state = "option"; }
          else if (b === SB) this.state = "sb";
          else this.state = "data";   // NOP, GA and the other one-byte commands
          break;
        case "option":
          this.answer(this.command, b);
          this.state = "data";
          break;
        case "sb":
          if (b === IAC) this.state = "sb-iac";
          break;
        case "sb-iac":
          this.state = b === SE ? "data" : "sb";
          break;
      }
    }
    return out.subarray(0, n);
  };

  // The caller's keys (a string, as the terminal gives them) out as telnet
  // data, in UTF-8 (which never holds 0xFF, so nothing needs doubling).
  TelnetLine.prototype.keys = function (text) {
    const out = [];
    for (const b of new TextEncoder().encode(text)) {
      out.push(b);
      if (b === 13) out.push(0);
    }
    this.send(Uint8Array.from(out));
  };

  exports.TelnetLine = TelnetLine;
})(typeof module !== "undefined" ? module.exports : window);
