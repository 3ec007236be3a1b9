// The options table: each row its name, its value's name, what it sets and
// its line of help; the parser and --help both read it.
#include "shell/options.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "outputs/shown_path.h"

namespace {

// Reads the command line into Options by way of one table. ParseOptions walks the words, finds
// each option's row with FindOption and calls the row's apply function, which checks the value and
// stores it, or returns false with a message that goes to UsageError. PrintUsage prints the same
// rows, so a new option needs only its row and its apply function. The walk stops at the first
// word that is not an option, and CommandLine then says where the remaining words begin.
constexpr int kExitUsage = 2;

using Apply = bool (*)(Options&, std::string_view value, std::string* err);

// The views point at string literals, so rows can be copied or pointed at freely.
struct OptionRow {
  std::string_view name;
  // Given with its dash, as in -j, since it is compared with the whole word.
  std::string_view short_name;  // empty: none
  std::string_view value_name;  // empty: a switch without a value
  // Returns false to refuse the value and must then fill err, which is what the user gets to read.
  // Switches are called with an empty value.
  Apply apply;
  std::string_view help;
  // Comes last and has a default, so rows that do not need it can leave it out.
  bool of_packs = false;  // about the packs, not passed on to each piece's run
};

// The assignment yields true, which is also the report of success; the other switches of this form
// work the same way.
bool SetVirtual(Options& o, std::string_view, std::string*) { return o.virtual_pc = true; }
bool SetMono(Options& o, std::string_view, std::string*) { return o.mono = true; }
bool SetHelp(Options& o, std::string_view, std::string*) { return o.help = true; }
bool SetAllBytes(Options& o, std::string_view, std::string*) { return o.files.all_bytes = true; }
bool SetCrlf(Options& o, std::string_view, std::string*) { return o.files.crlf = true; }
bool SetWhole(Options& o, std::string_view, std::string*) { return o.whole = true; }

bool SetBit7(Options& o, Bit7 want, std::string* err) {
  // kAuto means that neither was given yet. Repeating the same option is accepted; only the
  // opposite one is refused, in whichever order they come.
  if (o.bit7 != Bit7::kAuto && o.bit7 != want) {
    *err = "--ice and --blink exclude each other";
    return false;
  }
  o.bit7 = want;
  return true;
}
bool SetIce(Options& o, std::string_view, std::string* err) { return SetBit7(o, Bit7::kIce, err); }
bool SetBlink(Options& o, std::string_view, std::string* err) { return SetBit7(o, Bit7::kBlink, err); }
// An option whose value is a file name, kept as given.
template <std::optional<std::string> Options::*kField>
bool SetFile(Options& o, std::string_view v, std::string*) {
  // Given twice, the later name replaces the earlier one.
  o.*kField = std::string(v);
  return true;
}
// One --loop for both: the GIF plays again and again, a show starts again.
bool SetLoop(Options& o, std::string_view, std::string*) { return o.loop = o.packs.loop = true; }
bool SetVideo(Options& o, std::string_view v, std::string* err) {
  // The format is settled from the name's ending while parsing, so a wrong ending is refused
  // before anything plays.
  if (!VideoFormatOfName(std::string(v), &o.video_format)) {
    *err = "--video needs a file name ending in .mp4 or .webm, not '" + std::string(v) + "'";
    return false;
  }
  o.video = std::string(v);
  return true;
}
bool SetReport(Options& o, std::string_view, std::string*) { return o.report = true; }
bool SetQuiet(Options& o, std::string_view, std::string*) { return o.quiet = true; }

bool SetJobs(Options& o, std::string_view v, std::string* err) {
  constexpr unsigned kMostJobs = 1000;
  unsigned n = 0;
  // from_chars takes no sign and no leading blank, and the test of end refuses leftovers: "8x"
  // stops at the x. A number too big for unsigned comes back as an error in ec.
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  // The limit is written out again in the message below, so both must change together. It also
  // keeps the value within uint16_t.
  if (ec != std::errc() || end != v.data() + v.size() || n < 1 || n > kMostJobs) {
    *err = "--jobs takes a number of workers from 1 to 1000, not '" + std::string(v) + "'";
    return false;
  }
  o.jobs = uint16_t(n);
  return true;
}
bool SetVersion(Options& o, std::string_view, std::string*) { return o.version = true; }

// --list and --show set the same field, so the last one given wins. The comma supplies the true,
// because the assigned value is an enumerator and not a bool.
bool SetList(Options& o, std::string_view, std::string*) { return (o.packs.run = PackRun::kList), true; }
bool SetShow(Options& o, std::string_view, std::string*) { return (o.packs.run = PackRun::kShow), true; }
bool SetRecursive(Options& o, std::string_view, std::string*) { return o.packs.recursive = true; }
bool SetShuffle(Options& o, std::string_view, std::string*) { return o.packs.shuffle = true; }
bool SetRandom(Options& o, std::string_view, std::string*) { return o.packs.random = true; }
bool SetPause(Options& o, std::string_view v, std::string* err) {
  uint32_t n = 0;
  for (const char c : v) {
    // The limit is tested after each digit, so n is at most 3600 before it is multiplied and
    // cannot overflow. "3601" goes 3, 36, 360, 3601 and is refused at the last digit; "007" is 7.
    if (c < '0' || c > '9' || (n = n * 10 + uint32_t(c - '0')) > 3600) {
      *err = "--pause takes seconds from 0 to 3600, not '" + std::string(v) + "'";
      return false;
    }
  }
  // The loop accepts an empty text, as given by "--pause=", so it has to be refused here;
  // otherwise it would count as 0, which means waiting for a key.
  if (v.empty()) {
    *err = "--pause takes seconds from 0 to 3600";
    return false;
  }
  o.packs.pause_seconds = uint16_t(n);
  return true;
}

bool SetRows(Options& o, std::string_view v, std::string* err) {
  constexpr std::array<std::pair<std::string_view, uint8_t>, 3> kRows = {
      {{"25", 25}, {"43", 43}, {"50", 50}}};
  // Compares text, not numbers, so "025" is refused.
  for (const auto& [text, rows] : kRows) {
    if (v == text) {
      o.rows = rows;
      return true;
    }
  }
  *err = "--rows takes 25, 43 or 50, not '" + std::string(v) + "'";
  return false;
}

bool SetScreenshot(Options& o, std::string_view v, std::string* err) {
  // Like --video, the name's ending picks the format, and the name is stored only once the format
  // is known.
  if (!ShotFormatOfName(std::string(v), &o.shot_format)) {
    *err = "--screenshot needs a file name ending in .bin, .txt, .ans, .utf8.ans or .png, not '" +
           std::string(v) + "'";
    return false;
  }
  o.screenshot = std::string(v);
  return true;
}

// A plain array: a new row needs no count changed.
constexpr OptionRow kOptions[] = {
    {"--virtual", "", "", SetVirtual,
     "run on the simulated PC with its virtual clock: instant, nothing drawn"},
    {"--rows", "", "N", SetRows, "text rows of the PC screen: 25 (default), 43 or 50"},
    {"--mono", "", "", SetMono, "monochrome adapter (video mode 7) instead of colour"},
    {"--ice", "", "", SetIce,
     "iCE colours: attribute bit 7 is a bright background, not blink\n"
     "                      (on by itself when the file's SAUCE record says so)"},
    {"--blink", "", "", SetBlink, "attribute bit 7 blinks, whatever the SAUCE record says"},
    {"--screenshot", "", "FILE", SetScreenshot,
     "save the final screen: .bin (cells), .txt (UTF-8 text), .ans (a BBS\n"
     "                      file, code page 437), .utf8.ans (ANSI for a terminal), .png"},
    {"--whole", "", "", SetWhole,
     "the screenshot also holds every row that scrolled off the top"},
    {"--cast", "", "FILE", SetFile<&Options::cast>,
     "record the playback as an asciicast v2 file (asciinema play FILE);\n"
     "                      with --virtual on the virtual clock, made at once"},
    {"--html", "", "FILE", SetFile<&Options::html>,
     "write a web page that plays the recording in a browser\n"
     "                      (the asciinema player and all it needs inline: works offline)"},
    {"--gif", "", "FILE", SetFile<&Options::gif>,
     "the playback as an animated GIF, drawn as the .png screenshot (PC font\n"
     "                      and palette); plays once, its last frame the final screen"},
    {"--video", "", "FILE", SetVideo,
     "the playback as a video through the ffmpeg program: .mp4 (H.264)\n"
     "                      or .webm (VP9), 30 frames a second"},
    {"--crlf", "", "", SetCrlf, "play a lone LF as CR LF (files with Unix line ends)"},
    {"--all-bytes", "", "", SetAllBytes,
     "play every byte, a SAUCE trailer at the end of the file included"},
    {"--sauce", "", "FILE", SetFile<&Options::sauce>, "print the file's SAUCE record and exit"},
    {"--gallery", "", "OUTDIR", SetFile<&Options::gallery>,
     "make an offline gallery of the paths (display files, folders, archives)\n"
     "                      in OUTDIR: an index, a page per piece with its recording\n"
     "                      and whole picture; only changed pieces are made again"},
    {"--jobs", "-j", "N", SetJobs, "the gallery's worker processes (default: one per processor)"},
    {"--quiet", "", "", SetQuiet, "the gallery without its progress bar and summary line"},
    {"--report", "", "", SetReport,
     "at the end, print the delay loop's calibration and the wait per character on stderr"},
    {"--list", "", "", SetList,
     "list the pieces of files, folders and archives (ZIP, LHA, 7z,\n"
     "                      TAR...): a line each, tab-separated: kind, format, size, SAUCE,\n"
     "                      seconds at the rate; what is skipped and why",
     true},
    {"--show", "", "", SetShow,
     "play the pieces one after another, a title card between them.\n"
     "                      Keys: space or Enter play now, n next, p previous, r replay,\n"
     "                      q quit (below 2400 baud any key stops a piece)",
     true},
    {"--recursive", "", "", SetRecursive, "--list, --show: folders' subfolders too", true},
    {"--shuffle", "", "", SetShuffle, "--show: the pieces in a random order", true},
    {"--loop", "", "", SetLoop,
     "--show: start again after the last piece, until q; --gif: the GIF plays\n"
     "                      again and again (the final screen held 3 s)", true},
    {"--random", "", "", SetRandom, "--show: play one piece chosen at random, no card", true},
    {"--pause", "", "SECONDS", SetPause,
     "--show: how long a title card and a finished piece stay (default 3;\n"
     "                      0: until a key)",
     true},
    {"--help", "-h", "", SetHelp, "show this help and exit"},
    {"--version", "", "", SetVersion, "print the version and exit"},
};

// Matches whole names only, with no abbreviations. The result points into the constant table, or
// is null when there is no such option.
const OptionRow* FindOption(std::string_view name) {
  for (const OptionRow& o : kOptions) {
    // Without the test for an empty short name, an empty word on the command line would match the
    // first row that has none.
    if (o.name == name || (!o.short_name.empty() && o.short_name == name)) return &o;
  }
  return nullptr;
}

}  // namespace

void PrintUsage() {
  std::string text =
      "Usage: veltrax [options] <file> [<baud rate> [QZ]]\n"
      "       veltrax --list|--show [options] PATH... [<baud rate> [QZ]]\n"
      "       veltrax [options] --gallery OUTDIR <path>... [<baud rate> [QZ]]\n"
      "Plays a BBS display file (ANSI/ASCII, Avatar .AVT, PCBoard .PCB, Wildcat .BBS)\n"
      "in this terminal at the speed of a modem. Rates: 300, 1200, 2400 (default),\n"
      "4800, 9600, 19200; any rate from 11 to 65529 with the word QZ after it.\n"
      "Below 2400 baud a key stops playback; Ctrl-C stops it at any rate.\n"
      "A SAUCE record at the end of the file (its metadata) is not played.\n\nOptions:\n";
  for (const OptionRow& o : kOptions) {
    // Rows come out in table order, the short name first, as in "-j, --jobs N".
    std::string left = "  ";
    if (!o.short_name.empty()) left += std::string(o.short_name) + ", ";
    left += std::string(o.name);
    if (!o.value_name.empty()) left.append(" ").append(o.value_name);
    // Help starts at column 22, or two blanks after a longer left part: "  --rows N" is 10
    // characters and gets 12 blanks. Further lines of a help text carry their own indent, which
    // must change along with this number.
    left.resize(std::max<size_t>(left.size() + 2, 22), ' ');
    text += left + std::string(o.help) + "\n";
  }
  text += "\nThe words after the options are the program's DOS command line.\n"
          "With --list or --show they are files, folders and archives, then the rate.\n";
  std::fputs(text.c_str(), stdout);
}

// Messages that hold words the user gave (file names, option values) show
// them with ShownPath: its escapes leave the fixed text as it is.
void UsageError(const std::string& message) {
  // Goes to stderr, while the help that was asked for goes to stdout.
  std::fprintf(stderr, "veltrax: %s (see veltrax --help)\n", ShownPath(message).c_str());
  // Never returns, and callers rely on that. The stack is not unwound, so destructors of the
  // callers' locals do not run.
  std::exit(kExitUsage);
}

CommandLine ParseOptions(int argc, char** argv, Options* opts) {
  // The first word starts out as argc, meaning there are none, which holds if the loop runs to the
  // end.
  CommandLine line{argc, argc, argv};
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--") {
      // Everything after the bare -- is left alone, so a file whose name starts with two dashes
      // can be given: in "veltrax --rows 50 -- --odd.ans" the first word is number 4.
      line.first = i + 1;
      return line;
    }
    // A word with a single dash is an option only if the table knows it; otherwise it starts the
    // program's own words. An unknown word with two dashes goes on to the error below.
    if (arg.substr(0, 2) != "--" && FindOption(arg) == nullptr) {
      line.first = i;
      return line;
    }
    std::string_view name = arg;
    std::optional<std::string_view> value;
    // Splits at the first = only, so "--cast=a=b.cast" has the value "a=b.cast". An empty value
    // after the = still counts as given, and the next word is not taken for it.
    if (const size_t eq = arg.find('='); eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    const OptionRow* row = FindOption(name);
    // UsageError ends the process here, so row is not null below.
    if (row == nullptr) UsageError("unknown option '" + std::string(name) + "'");
    if (row->value_name.empty()) {
      if (value) UsageError(std::string(name) + " takes no value");
    } else if (!value) {
      if (i + 1 >= argc) UsageError(std::string(name) + " needs a value");
      // The next word is the value whatever it looks like, even with dashes in front; the
      // increment keeps the loop from reading it again as an option.
      value = argv[++i];
    }
    std::string err;
    if (!row->apply(*opts, value.value_or(""), &err)) UsageError(err);
    if (!row->of_packs) {
      // Recorded only after the value was accepted, and as two words even when joined by =:
      // "--rows=50" becomes "--rows" and "50". Copies are stored, in the order given.
      opts->piece_words.emplace_back(name);
      if (value) opts->piece_words.emplace_back(*value);
    }
  }
  return line;
}
