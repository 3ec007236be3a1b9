/*
 * Installs the machine behind the DOS and BIOS calls and caches its hardware layer and spin
 * counters, so that Spin needs no virtual call; a call made without a machine ends the process.
 */
#include "dos_bios/dos_bios.h"

#include <cstdio>
#include <cstdlib>

void UseMachine(Machine* machine) {
  dos_bios_internal::current_machine = machine;
  // Set before spins, which is taken from it.
  dos_bios_internal::hardware = machine == nullptr ? nullptr : &machine->Hardware();
  dos_bios_internal::spins = dos_bios_internal::hardware == nullptr ? &dos_bios_internal::no_machine_spins
                                                                     : &dos_bios_internal::hardware->Spins();
}

void dos_bios_internal::NoMachineChosen() {
  // A call before start-up chose a machine is a programming error.
  std::fputs("veltrax: no machine chosen before the first DOS/BIOS call\n", stderr);
  std::abort();
}
