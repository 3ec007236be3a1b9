// veltrax: plays a BBS display file at the speed of a modem.
//
//   veltrax [platform options] <file> [<baud rate> [QZ]]
//   veltrax --list|--show [platform options] PATH... [<baud rate> [QZ]]
//
// Platform options come first, each starting with "--"; the first other word
// starts the DOS command tail, which the program scans by its own rules.
// This file: what the options ask for (help, version, a SAUCE record, or a
// run with its outputs), and the end of a run whose memory ran out.
#include <cxxabi.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <typeinfo>

#include "dos_bios/host_tty.h"
#include "dos_bios/sauce.h"
#include "driver.h"
#include "outputs/sauce_text.h"
#include "outputs/shown_path.h"
#include "project_version.h"
#include "shell/gallery.h"
#include "shell/options.h"
#include "shell/packs.h"
#include "shell/run.h"
#include "shell/run_outputs.h"

namespace {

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
  const CommandLine line = ParseOptions(argc, argv, &opts);
  if (opts.help) {
    PrintUsage();
    return kExitOk;
  }
  if (opts.version) {
    std::printf("veltrax %s\n", PROJECT_VERSION_TEXT);
    return kExitOk;
  }
  if (opts.packs.run != PackRun::kNone) return RunPacks(opts, line);
  if (opts.sauce) {
    if (line.HasFile()) UsageError("--sauce shows a file's record; it plays nothing");
    return PrintSauce(*opts.sauce);
  }
  if (opts.gallery) return RunGallery(opts, line);
  // What cannot be saved is known before the file plays.
  RunOutputs outputs(opts, line);
  if (!outputs.Open()) return kExitFailed;
  return Run(opts, line, outputs);
}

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
