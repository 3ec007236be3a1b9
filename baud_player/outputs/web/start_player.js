// Starts the player on the page's recording (`cast`, set by the page), in the
// PC palette, once the font is loaded: the player measures its cells when it
// starts. The --html page has it inline, a gallery as assets/piece.js; each
// puts "use strict" first.
let player = null;
function startPlayer() {
  player = AsciinemaPlayer.create({ data: cast }, document.getElementById("player"), {
    autoPlay: true,
    speed: 1,
    fit: false,
    theme: "veltrax",
    terminalFontSize: "16px",
    terminalLineHeight: 1.25,
    terminalFontFamily: '"Veltrax CP437", monospace',
  });
}
document.fonts.load('16px "Veltrax CP437"').then(startPlayer, startPlayer);
