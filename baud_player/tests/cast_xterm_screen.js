// Plays an asciicast into xterm.js (@xterm/headless, the terminal of many
// web players) and prints its screen at the end as JSON: one row a line of
// [glyph, fg, bg, blink, bold, underline, inverse, invisible] cells, colours as
// "rrggbb" (24-bit), "p<n>" (palette) or "default", the rest 0 or 1.
//
//   NODE_PATH=<node_modules> node cast_xterm_screen.js FILE.cast
'use strict';
const fs = require('fs');
const { Terminal } = require('@xterm/headless');

const lines = fs.readFileSync(process.argv[2], 'utf8').split('\n').filter((l) => l.length > 0);
const header = JSON.parse(lines[0]);
const term = new Terminal({ cols: header.width, rows: header.height, allowProposedApi: true });

function colour(cell, fg) {
  if (fg ? cell.isFgDefault() : cell.isBgDefault()) return 'default';
  const value = fg ? cell.getFgColor() : cell.getBgColor();
  if (fg ? cell.isFgRGB() : cell.isBgRGB()) return value.toString(16).padStart(6, '0');
  return 'p' + value;
}

// Each write is parsed in order; the callback of the last one comes when all are.
let data = '';
for (const line of lines.slice(1)) {
  const [, type, text] = JSON.parse(line);
  if (type === 'o') data += text;
}
term.write(data, () => {
  const buffer = term.buffer.active;
  const rows = [];
  for (let y = 0; y < header.height; ++y) {
    const line = buffer.getLine(buffer.viewportY + y);
    const cells = [];
    for (let x = 0; x < header.width; ++x) {
      const cell = line.getCell(x);
      const flags = [cell.isBlink(), cell.isBold(), cell.isUnderline(), cell.isInverse(), cell.isInvisible()];
      cells.push([cell.getChars() || ' ', colour(cell, true), colour(cell, false), ...flags.map((f) => (f ? 1 : 0))]);
    }
    rows.push(JSON.stringify(cells));
  }
  process.stdout.write(JSON.stringify({ cursor: [buffer.cursorY, buffer.cursorX] }) + '\n');
  process.stdout.write(rows.join('\n') + '\n');
});
