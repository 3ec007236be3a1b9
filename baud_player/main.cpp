// veltrax: plays a BBS display file at the speed of a modem.
//
//   veltrax [platform options] <file> [<baud rate> [QZ]]
//
// Platform options come first, each starting with "--"; the first other word
// starts the DOS command tail, which the program scans by its own rules.
#include <cxxabi.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "dos_bios/cast_recorder.h"
#include "dos_bios/cp437.h"
#include "dos_bios/dos_bios.h"
#include "dos_bios/file_view.h"
#include "dos_bios/linux_host.h"
#include "dos_bios/sauce.h"
#include "dos_bios/sim_pc.h"
#include "driver.h"
#include "cast_file.h"
#include "file_out.h"
#include "project_version.h"
#include "sauce_text.h"
#include "shown_path.h"
#include "web_page.h"
#include "pacing.h"
#include "screenshot.h"

namespace {

constexpr int kExitUsage = 2;
constexpr size_t kTailMax = 126;  // what the program segment prefix holds

// What attribute bit 7 shows: blink, or a bright background (iCE colours).
// Automatic: what the file's SAUCE record says, else blink.
enum class Bit7 : uint8_t { kAuto, kBlink, kIce };

struct Options {
  bool virtual_pc = false;
  uint8_t rows = 25;
  bool mono = false;
  Bit7 bit7 = Bit7::kAuto;
  std::optional<std::string> screenshot;
  ShotFormat shot_format = ShotFormat::kBin;
  bool whole = false;
  std::optional<std::string> cast;  // record the playback as an asciicast
  std::optional<std::string> html;  // and a web page that plays the recording
  FileViewOptions files;
  std::optional<std::string> sauce;  // print this file's record instead of playing
  bool help = false;
  bool report = false;
  bool version = false;
};

using Apply = bool (*)(Options&, std::string_view value, std::string* err);

struct OptionRow {
  std::string_view name;
  std::string_view short_name;  // empty: none
  std::string_view value_name;  // empty: a switch without a value
  Apply apply;
  std::string_view help;
};

bool SetVirtual(Options& o, std::string_view, std::string*) { return o.virtual_pc = true; }
bool SetMono(Options& o, std::string_view, std::string*) { return o.mono = true; }
bool SetHelp(Options& o, std::string_view, std::string*) { return o.help = true; }
bool SetAllBytes(Options& o, std::string_view, std::string*) { return o.files.all_bytes = true; }
bool SetCrlf(Options& o, std::string_view, std::string*) { return o.files.crlf = true; }
bool SetWhole(Options& o, std::string_view, std::string*) { return o.whole = true; }

bool SetBit7(Options& o, Bit7 want, std::string* err) {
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
  o.*kField = std::string(v);
  return true;
}
bool SetReport(Options& o, std::string_view, std::string*) { return o.report = true; }
bool SetVersion(Options& o, std::string_view, std::string*) { return o.version = true; }

bool SetRows(Options& o, std::string_view v, std::string* err) {
  constexpr std::array<std::pair<std::string_view, uint8_t>, 3> kRows = {
      {{"25", 25}, {"43", 43}, {"50", 50}}};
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
  if (!ShotFormatOfName(std::string(v), &o.shot_format)) {
    *err = "--screenshot needs a file name ending in .bin, .txt, .ans, .utf8.ans or .png, not '" +
           std::string(v) + "'";
    return false;
  }
  o.screenshot = std::string(v);
  return true;
}

constexpr std::array<OptionRow, 15> kOptions = {{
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
    {"--crlf", "", "", SetCrlf, "play a lone LF as CR LF (files with Unix line ends)"},
    {"--all-bytes", "", "", SetAllBytes,
     "play every byte, a SAUCE trailer at the end of the file included"},
    {"--sauce", "", "FILE", SetFile<&Options::sauce>, "print the file's SAUCE record and exit"},
    {"--report", "", "", SetReport,
     "at the end, print the delay loop's calibration and the wait per character on stderr"},
    {"--help", "-h", "", SetHelp, "show this help and exit"},
    {"--version", "", "", SetVersion, "print the version and exit"},
}};

void PrintUsage() {
  std::string text =
      "Usage: veltrax [options] <file> [<baud rate> [QZ]]\n"
      "Plays a BBS display file (ANSI/ASCII, Avatar .AVT, PCBoard .PCB, Wildcat .BBS)\n"
      "in this terminal at the speed of a modem. Rates: 300, 1200, 2400 (default),\n"
      "4800, 9600, 19200; any rate from 11 to 65529 with the word QZ after it.\n"
      "Below 2400 baud a key stops playback; Ctrl-C stops it at any rate.\n"
      "A SAUCE record at the end of the file (its metadata) is not played.\n\nOptions:\n";
  for (const OptionRow& o : kOptions) {
    std::string left = "  ";
    if (!o.short_name.empty()) left += std::string(o.short_name) + ", ";
    left += std::string(o.name);
    if (!o.value_name.empty()) left.append(" ").append(o.value_name);
    left.resize(std::max<size_t>(left.size() + 2, 22), ' ');
    text += left + std::string(o.help) + "\n";
  }
  text += "\nThe words after the options are the program's DOS command line.\n";
  std::fputs(text.c_str(), stdout);
}

// Messages that hold words the user gave (file names, option values) show
// them with ShownPath: its escapes leave the fixed text as it is.
[[noreturn]] void UsageError(const std::string& message) {
  std::fprintf(stderr, "veltrax: %s (see veltrax --help)\n", ShownPath(message).c_str());
  std::exit(kExitUsage);
}

const OptionRow* FindOption(std::string_view name) {
  for (const OptionRow& o : kOptions) {
    if (o.name == name || (!o.short_name.empty() && o.short_name == name)) return &o;
  }
  return nullptr;
}

// Options first; returns the index of the first word of the command tail.
int ParseOptions(int argc, char** argv, Options* opts) {
  int i = 1;
  for (; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--") return i + 1;
    if (arg.substr(0, 2) != "--" && FindOption(arg) == nullptr) break;
    std::string_view name = arg;
    std::optional<std::string_view> value;
    if (const size_t eq = arg.find('='); eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    const OptionRow* row = FindOption(name);
    if (row == nullptr) UsageError("unknown option '" + std::string(name) + "'");
    if (row->value_name.empty()) {
      if (value) UsageError(std::string(name) + " takes no value");
    } else if (!value) {
      if (i + 1 >= argc) UsageError(std::string(name) + " needs a value");
      value = argv[++i];
    }
    std::string err;
    if (!row->apply(*opts, value.value_or(""), &err)) UsageError(err);
  }
  return i;
}

// The tail as DOS builds it: a blank, then the words joined by one blank.
// A file name the tail cannot carry (a blank or CR in it, or a tail that
// would pass its 126 characters) goes in under a short alias instead.
std::string CommandTailOf(int first, int argc, char** argv, FileView* files) {
  auto join = [&](const std::string& file) {
    std::string tail;
    for (int i = first; i < argc; ++i) {
      tail += ' ';
      tail += i == first ? file : std::string(argv[i]);
    }
    return tail;
  };
  if (first >= argc) return "";
  const std::string file = argv[first];
  std::string tail = join(file);
  if (file.find_first_of(" \r") != std::string::npos || tail.size() > kTailMax) {
    const std::string alias = ShortAliasOf(file);
    files->AddAlias(alias, file);
    tail = join(alias);
  }
  if (tail.size() > kTailMax) {
    UsageError("the command line after the options is longer than " + std::to_string(kTailMax) +
               " characters");
  }
  return tail;
}

// What the run measured and chose, for a user comparing runs or machines.
void PrintReport() {
  std::fprintf(stderr,
               "veltrax: SpinCount %u BatchesPerTick %u UnitsPerMs %u BatchesPerUnit %u"
               " CharCount %u DelayUnits %u\n",
               unsigned(SpinCount), unsigned(BatchesPerTick), unsigned(UnitsPerMs),
               unsigned(BatchesPerUnit), unsigned(CharCount), unsigned(DelayUnits));
}

// `what`: the screen, the recording or the web page.
void ReportSaveFailure(const char* what, const std::string& err) {
  std::fprintf(stderr, "veltrax: cannot save the %s: %s\n", what, ShownPath(err).c_str());
}

// The rows of the picture: those that scrolled off (for --whole), then the
// screen's own.
std::vector<uint8_t> PictureCells(const TextScreen& screen, bool whole) {
  std::vector<uint8_t> cells;
  if (whole) {
    cells.reserve((screen.ScrolledRows().size() + screen.Rows()) * TextScreen::kBytesPerRow);
    for (const TextScreen::Row& row : screen.ScrolledRows()) {
      cells.insert(cells.end(), row.begin(), row.end());
    }
  }
  cells.insert(cells.end(), screen.Memory(), screen.Memory() + 2 * screen.CellCount());
  return cells;
}

uint8_t SaveScreenshot(const Options& opts, bool ice, const TextScreen& screen, uint8_t code) {
  if (!opts.screenshot) return code;
  if (opts.whole && screen.DroppedRows() > 0) {
    std::fprintf(stderr,
                 "veltrax: the picture holds the last %u rows that scrolled off; the %u before "
                 "them are left out\n",
                 unsigned(TextScreen::kMaxKeptRows), unsigned(screen.DroppedRows()));
  }
  const std::vector<uint8_t> cells = PictureCells(screen, opts.whole);
  const int rows = int(cells.size() / TextScreen::kBytesPerRow);
  std::string err;
  if (!WriteScreenshot(*opts.screenshot, opts.shot_format, cells.data(), rows,
                       ShotStyle{opts.mono, ice}, &err)) {
    ReportSaveFailure("screen", err);
    return code == kExitOk ? kExitFailed : code;
  }
  return code;
}

// The SAUCE record of the file to play, when it has one. A file that cannot
// be read says nothing here; the program reports it when it opens the file.
std::optional<SauceRecord> SauceOfFile(int first, int argc, char** argv) {
  if (first >= argc) return std::nullopt;
  SauceRecord record;
  std::string err;
  if (ReadSauceOfFile(argv[first], &record, &err) != SauceLookup::kFound) return std::nullopt;
  return record;
}

// iCE colours when asked for, or when the file's SAUCE record asks for them
// and blinking is not forced.
bool UseIce(Bit7 bit7, const std::optional<SauceRecord>& sauce) {
  if (bit7 != Bit7::kAuto) return bit7 == Bit7::kIce;
  return sauce && sauce->Ice();
}

// What the run knows before it plays, for the pictures and the recording.
struct RunInfo {
  std::optional<SauceRecord> sauce;
  bool ice = false;
};

RunInfo InfoOf(const Options& opts, int first, int argc, char** argv) {
  RunInfo info;
  info.sauce = SauceOfFile(first, argc, argv);
  info.ice = UseIce(opts.bit7, info.sauce);
  return info;
}

// The files that carry a recording, opened (checked) before the program
// runs: the .cast, the page, and the recording of a page given alone.
struct RecordingFiles {
  OutFile cast;
  OutFile page;
  Spool page_cast;
};

// A recording of the run, when one is asked for.
struct Recording {
  std::unique_ptr<CastFile> file;
  std::unique_ptr<CastRecorder> recorder;
  std::optional<int64_t> timestamp;  // the wall clock at the start, on the host only
};

// A recording is made when a file that carries one is asked for; it is
// written to its file as it is made.
bool WantsRecording(const Options& opts) { return opts.cast.has_value() || opts.html.has_value(); }

// The recording's text: the .cast file itself, or the page's own.
Spool& CastText(const Options& opts, RecordingFiles& files) {
  return opts.cast ? files.cast.Content() : files.page_cast;
}

// The title: the SAUCE record's, else the file's name; then the rate played.
std::string CastTitleOf(const RunInfo& info, uint16_t rate, int first, int argc, char** argv) {
  std::string title;
  // The record's title comes without its padding.
  if (info.sauce) {
    for (const char c : info.sauce->title) AppendCp437Utf8(title, uint8_t(c));
  }
  if (title.empty() && first < argc) {
    const std::string name = argv[first];
    const size_t slash = name.rfind('/');
    title = slash == std::string::npos ? name : name.substr(slash + 1);
  }
  if (!title.empty()) title += " ";
  return title + "(" + std::to_string(rate) + " baud)";
}

// The header as asciinema writes one: the command (the program's own
// command line as typed), the shell, and the start time on the host. On the
// virtual clock nothing of the moment or the user goes in, so that the same
// file always gives the same recording.
CastHeader CastHeaderOf(const RunInfo& info, std::optional<int64_t> timestamp, uint16_t rate, int first,
                        int argc, char** argv) {
  CastHeader header;
  header.title = CastTitleOf(info, rate, first, argc, argv);
  header.command = "veltrax";
  for (int i = first; i < argc; ++i) header.command += std::string(" ") + argv[i];
  header.timestamp = timestamp;
  if (timestamp) {
    if (const char* shell = std::getenv("SHELL"); shell != nullptr) header.shell = shell;
  }
  return header;
}

// The rate is read by the program after the recording begins: the header
// starts with room for the longest one.
constexpr uint16_t kLongestRate = 65535;

Recording StartRecording(const Options& opts, RecordingFiles& files, const RunInfo& info, TextScreen& screen,
                         CastRecorder::Clock clock, bool virtual_clock, int first, int argc, char** argv) {
  Recording rec;
  if (!WantsRecording(opts)) return rec;
  if (!virtual_clock) rec.timestamp = int64_t(std::time(nullptr));
  rec.file = std::make_unique<CastFile>(
      CastText(opts, files), CastHeaderOf(info, rec.timestamp, kLongestRate, first, argc, argv),
      TextScreen::kColumns, screen.Rows() + 1);
  CastFile* file = rec.file.get();
  rec.recorder = std::make_unique<CastRecorder>(
      screen, TermStyle{ColourDepth::kTrue24, opts.mono, info.ice}, std::move(clock),
      [file](uint64_t ns, const std::string& data) { file->Event(ns, data); });
  return rec;
}

// The recording ends with the playback: when the program closes its file,
// right after the player (what follows, the cursor shape put back and the
// exit, shows nothing new).
void EndRecordingAtClose(FileView& files, Recording& rec) {
  if (rec.recorder) files.OnClose([&rec] { rec.recorder->Finish(); });
}

// Ends the recording and puts the files that carry it in place, each whole.
// A run the program ended before it played (cannot open, bad rate, too
// slow: its own exit code 1) keeps none, so that a mistyped command does not
// replace a good recording.
uint8_t SaveRecording(const Options& opts, RecordingFiles& files, const RunInfo& info, Recording& rec,
                      uint8_t program_code, uint8_t code, int first, int argc, char** argv) {
  if (!rec.recorder) return code;
  rec.recorder->Finish();
  if (program_code != kExitOk) return code;
  const CastHeader header = CastHeaderOf(info, rec.timestamp, BaudRate, first, argc, argv);
  rec.file->Finish(header);  // a failed write is the file's error, reported by the commit
  const uint8_t failed = code == kExitOk ? kExitFailed : code;
  std::string err;
  // The page is made before either file is put in place: memory that runs
  // out while it is made leaves neither.
  bool page_made = false;
  if (opts.html) {
    page_made = MakeWebPage(files.page, *opts.html, CastText(opts, files), header.title, &err);
    if (!page_made) {
      ReportSaveFailure("web page", err);
      code = failed;
    }
  }
  if (opts.cast && !files.cast.Commit(&err)) {
    ReportSaveFailure("recording", err);
    code = failed;
  }
  if (page_made && !files.page.Commit(&err)) {
    ReportSaveFailure("web page", err);
    code = failed;
  }
  return code;
}

// A read that failed ends the playback as the end of the file would; the run
// then says so and does not report success.
uint8_t ReportReadError(const FileView& files, uint8_t code) {
  if (files.ReadError().empty()) return code;
  std::fprintf(stderr, "veltrax: %s\n", ShownPath(files.ReadError()).c_str());
  return code == kExitOk ? kExitFailed : code;
}

int RunVirtual(const Options& opts, RecordingFiles& out, int first, int argc, char** argv) {
  const RunInfo info = InfoOf(opts, first, argc, argv);
  SimPc pc(opts.rows, opts.mono ? 7 : 3);
  pc.Screen().KeepScrolledRows(opts.whole);
  FileView files(pc, opts.files);
  pc.SetCommandTail(CommandTailOf(first, argc, argv, &files));
  pc.ForwardOutput(STDOUT_FILENO);
  UseMachine(&files);
  ResetProgramState();
  Recording rec = StartRecording(opts, out, info, pc.Screen(), [&pc] { return pc.NowNs(); }, true, first,
                                 argc, argv);
  EndRecordingAtClose(files, rec);
  uint8_t code = kExitOk;
  try {
    VeltraxMain();
  } catch (const SimExit& e) {
    code = e.code;
  }
  const uint8_t program_code = code;
  if (opts.report) PrintReport();
  code = ReportReadError(files, code);
  code = SaveRecording(opts, out, info, rec, program_code, code, first, argc, argv);
  return SaveScreenshot(opts, info.ice, pc.Screen(), code);
}

int RunHost(const Options& opts, RecordingFiles& out, int first, int argc, char** argv) {
  const RunInfo info = InfoOf(opts, first, argc, argv);
  LinuxHost host(opts.rows, opts.mono ? 7 : 3, info.ice);
  host.Screen().KeepScrolledRows(opts.whole);
  FileView files(host, opts.files);
  host.SetCommandTail(CommandTailOf(first, argc, argv, &files));
  host.AttachTerminal();
  // A recording keeps what was played when a signal ends the playback.
  if (WantsRecording(opts)) host.EndRunOnSignals();
  UseMachine(&files);
  ResetProgramState();
  const int64_t start_ns = MonotonicNs();
  Recording rec = StartRecording(opts, out, info, host.Screen(),
                                 [start_ns] { return uint64_t(MonotonicNs() - start_ns); }, false, first,
                                 argc, argv);
  EndRecordingAtClose(files, rec);
  uint8_t code = kExitOk;
  try {
    VeltraxMain();
  } catch (const HostExit& e) {
    code = e.code;
  } catch (const HostSignalled&) {
  }
  const uint8_t program_code = code;
  host.ReleaseTerminal();
  if (host.EndSignal() != 0) {
    // Stopped in the middle: what was played is saved (no screenshot: the run
    // did not reach its final screen).
    SaveRecording(opts, out, info, rec, program_code, code, first, argc, argv);
  } else {
    if (const std::string notice = host.ViewNotice(); !notice.empty()) {
      std::fprintf(stderr, "veltrax: %s\n", notice.c_str());
    }
    if (opts.report) PrintReport();
    code = ReportReadError(files, code);
    code = SaveRecording(opts, out, info, rec, program_code, code, first, argc, argv);
    code = SaveScreenshot(opts, info.ice, host.Screen(), code);
  }
  // Then the process ends as the signal ends it (one that came while saving too).
  if (const int sig = host.FinishRun(); sig != 0) DieOfSignal(sig);
  return code;
}

// --sauce FILE: the record, or one line saying there is none.
int PrintSauce(const std::string& path) {
  SauceRecord record;
  std::string err;
  switch (ReadSauceOfFile(path, &record, &err)) {
    case SauceLookup::kFound:
      std::fputs(SauceText(record).c_str(), stdout);
      return kExitOk;
    case SauceLookup::kNone:
      std::fprintf(stderr, "veltrax: '%s' has no SAUCE record\n", ShownPath(path).c_str());
      return kExitFailed;
    case SauceLookup::kNotReadable:
      break;
  }
  std::fprintf(stderr, "veltrax: cannot read '%s': %s\n", ShownPath(path).c_str(), err.c_str());
  return kExitFailed;
}

int Main(int argc, char** argv) {
  Options opts;
  const int first = ParseOptions(argc, argv, &opts);
  if (opts.help) {
    PrintUsage();
    return kExitOk;
  }
  if (opts.version) {
    std::printf("veltrax %s\n", PROJECT_VERSION_TEXT);
    return kExitOk;
  }
  if (opts.sauce) {
    if (first < argc) UsageError("--sauce shows a file's record; it plays nothing");
    return PrintSauce(*opts.sauce);
  }
  // A picture that cannot be saved is known before the file plays.
  std::string err;
  if (opts.screenshot && !CheckScreenshotPath(*opts.screenshot, &err)) {
    ReportSaveFailure("screen", err);
    return kExitFailed;
  }
  RecordingFiles out;
  if (opts.cast && !out.cast.Open(*opts.cast, &err)) {
    ReportSaveFailure("recording", err);
    return kExitFailed;
  }
  if (opts.html && BuiltInWebAssets() == nullptr) {
    std::fprintf(stderr, "veltrax: --html is not available: this veltrax was built without the web "
                         "player (npm at build time)\n");
    return kExitFailed;
  }
  if (opts.html && !out.page.Open(*opts.html, &err)) {
    ReportSaveFailure("web page", err);
    return kExitFailed;
  }
  if (opts.html && !opts.cast && !out.page_cast.Create(out.page.DirFd())) {
    ReportSaveFailure("web page", *opts.html + ": " + std::strerror(errno));
    return kExitFailed;
  }
  return opts.virtual_pc ? RunVirtual(opts, out, first, argc, argv) : RunHost(opts, out, first, argc, argv);
}

}  // namespace

namespace {

constexpr char kOutOfMemory[] = "veltrax: out of memory\n";

// An end that does not unwind: an exception that could not be made (no
// memory left even for it: the process then ends with no exception in
// flight, the only way this program reaches here without one) or memory
// running out where no exception may pass. The terminal is given back first.
[[noreturn]] void OnTerminate() {
  GiveBackTerminalNow();
  const std::type_info* what = abi::__cxa_current_exception_type();
  if (what == nullptr || *what == typeid(std::bad_alloc) || *what == typeid(std::bad_array_new_length)) {
    (void)!write(STDERR_FILENO, kOutOfMemory, sizeof kOutOfMemory - 1);
    _exit(kExitFailed);
  }
  std::abort();
}

}  // namespace

// Memory that runs out anywhere ends the run with one line: the files being
// made are dropped (their spools have no name) and the terminal is given
// back as the stack unwinds.
int main(int argc, char** argv) {
  std::set_terminate(OnTerminate);
  try {
    return Main(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs(kOutOfMemory, stderr);
    return kExitFailed;
  }
}
