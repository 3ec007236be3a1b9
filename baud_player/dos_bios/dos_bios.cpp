#include "dos_bios/dos_bios.h"

#include <cstdio>
#include <cstdlib>

namespace {
Machine* current_machine = nullptr;
}  // namespace

void UseMachine(Machine* machine) { current_machine = machine; }

Machine& CurrentMachine() {
  if (current_machine == nullptr) {
    // A call before start-up chose a machine is a programming error.
    std::fputs("veltrax: no machine chosen before the first DOS/BIOS call\n", stderr);
    std::abort();
  }
  return *current_machine;
}
