// The recording of a run: the .cast file and the page that plays it, their
// header (title, command, time) and when each is put in place.
#include "shell/recording.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "dos_bios/cp437.h"
#include "driver.h"
#include "outputs/web_page.h"
#include "pacing.h"
#include "shell/messages.h"

namespace {

// The rate is read by the program after the recording begins: the header
// starts with room for the longest one.
constexpr uint16_t kLongestRate = 65535;

// The title: the SAUCE record's, else the file's name; then the rate played.
std::string CastTitleOf(const RunInfo& info, uint16_t rate, const CommandLine& line) {
  std::string title;
  // The record's title comes without its padding.
  if (info.sauce) {
    for (const char c : info.sauce->title) AppendCp437Utf8(title, uint8_t(c));
  }
  if (title.empty() && line.HasFile()) {
    const std::string name = line.File();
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
CastHeader CastHeaderOf(const RunInfo& info, std::optional<int64_t> timestamp, uint16_t rate,
                        const CommandLine& line) {
  CastHeader header;
  header.title = CastTitleOf(info, rate, line);
  header.command = "veltrax";
  for (int i = line.first; i < line.argc; ++i) header.command += std::string(" ") + line.argv[i];
  header.timestamp = timestamp;
  if (timestamp) {
    if (const char* shell = std::getenv("SHELL"); shell != nullptr) header.shell = shell;
  }
  return header;
}

}  // namespace

bool RunRecording::Open() {
  std::string err;
  if (opts_.cast && !cast_.Open(*opts_.cast, &err)) {
    ReportSaveFailure("recording", err);
    return false;
  }
  if (opts_.html && BuiltInWebAssets() == nullptr) {
    std::fprintf(stderr, "veltrax: --html is not available: this veltrax was built without the web "
                         "player (npm at build time)\n");
    return false;
  }
  if (opts_.html && !page_.Open(*opts_.html, &err)) {
    ReportSaveFailure("web page", err);
    return false;
  }
  if (opts_.html && !opts_.cast && !page_cast_.Create(page_.DirFd())) {
    ReportSaveFailure("web page", *opts_.html + ": " + std::strerror(errno));
    return false;
  }
  return true;
}

// The recording's text: the .cast file itself, or the page's own.
Spool& RunRecording::CastText() { return opts_.cast ? cast_.Content() : page_cast_; }

void RunRecording::Start(const RunInfo& info, const CommandLine& line, TextScreen& screen,
                         CastRecorder::Clock clock, bool virtual_clock, FileView& files) {
  if (!Wanted()) return;
  if (!virtual_clock) timestamp_ = int64_t(std::time(nullptr));
  file_ = std::make_unique<CastFile>(CastText(), CastHeaderOf(info, timestamp_, kLongestRate, line),
                                     TextScreen::kColumns, screen.Rows() + 1);
  CastFile* file = file_.get();
  recorder_ = std::make_unique<CastRecorder>(
      screen, TermStyle{ColourDepth::kTrue24, opts_.mono, info.ice}, std::move(clock),
      [file](uint64_t ns, const std::string& data) { file->Event(ns, data); });
  files.OnClose([this] { recorder_->Finish(); });
}

uint8_t RunRecording::Save(const RunInfo& info, const CommandLine& line, uint8_t program_code, uint8_t code) {
  if (!recorder_) return code;
  recorder_->Finish();
  if (program_code != kExitOk) return code;
  const CastHeader header = CastHeaderOf(info, timestamp_, BaudRate, line);
  file_->Finish(header);  // a failed write is the file's error, reported by the commit
  std::string err;
  // The page is made before either file is put in place: memory that runs
  // out while it is made leaves neither.
  bool page_made = false;
  if (opts_.html) {
    page_made = MakeWebPage(page_, *opts_.html, CastText(), header.title, &err);
    if (!page_made) {
      ReportSaveFailure("web page", err);
      code = FailedCode(code);
    }
  }
  if (opts_.cast && !cast_.Commit(&err)) {
    ReportSaveFailure("recording", err);
    code = FailedCode(code);
  }
  if (page_made && !page_.Commit(&err)) {
    ReportSaveFailure("web page", err);
    code = FailedCode(code);
  }
  return code;
}
