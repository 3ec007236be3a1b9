// A run: the machine made and started, the program played on it through
// the file view, then what the run has to say and its outputs saved.
#include "shell/run.h"

#include <cstdio>

#include "driver.h"
#include "dos_bios/dos_bios.h"
#include "dos_bios/file_view.h"
#include "outputs/shown_path.h"
#include "shell/command_tail.h"
#include "shell/messages.h"
#include "shell/run_info.h"
#include "shell/run_machine.h"

namespace {

// A read that failed ends the playback as the end of the file would; the run
// then says so and does not report success.
uint8_t ReportReadError(const FileView& files, uint8_t code) {
  if (files.ReadError().empty()) return code;
  std::fprintf(stderr, "veltrax: %s\n", ShownPath(files.ReadError()).c_str());
  return FailedCode(code);
}

}  // namespace

int Run(const Options& opts, const CommandLine& line, RunOutputs& outputs) {
  const RunInfo info = InfoOf(opts, line);
  const std::unique_ptr<RunMachine> machine = MakeRunMachine(opts, info.ice);
  machine->Screen().KeepScrolledRows(opts.whole);
  FileView files(machine->Door(), opts.files);
  machine->SetCommandTail(CommandTailOf(line, &files));
  machine->Begin(outputs.EndRunOnSignals());
  UseMachine(&files);
  ResetProgramState();
  outputs.Start(info, machine->Screen(), machine->Clock(), machine->VirtualClock(), files);
  const uint8_t program_code = machine->Play(VeltraxMain);
  uint8_t code = program_code;
  if (machine->End() != 0) {
    outputs.SaveStopped(info, program_code, code);
  } else {
    if (const std::string notice = machine->Notice(); !notice.empty()) {
      std::fprintf(stderr, "veltrax: %s\n", notice.c_str());
    }
    if (opts.report) PrintReport();
    code = ReportReadError(files, code);
    code = outputs.Save(info, machine->Screen(), program_code, code);
  }
  machine->Finish();
  return code;
}
