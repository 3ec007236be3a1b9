#include "dos_bios/dos_bios.h"

#include <cstdio>
#include <cstdlib>

void SpinClock::NewCount(uint16_t count) {
  calls_before_ = Calls();
  spins_at_count_ = spins_;
  if (count == 0) {
    ++calls_before_;
    return;
  }
  count_ = count;
  spins_ += count;
}

void UseMachine(Machine* machine) {
  dos_bios_internal::current_machine = machine;
  dos_bios_internal::hardware = machine == nullptr ? nullptr : &machine->Hardware();
  dos_bios_internal::spin_clock =
      dos_bios_internal::hardware == nullptr ? nullptr : dos_bios_internal::hardware->SpinsOnlyAddTime();
}

void dos_bios_internal::NoMachineChosen() {
  // A call before start-up chose a machine is a programming error.
  std::fputs("veltrax: no machine chosen before the first DOS/BIOS call\n", stderr);
  std::abort();
}
