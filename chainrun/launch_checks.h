#pragma once

#include "profiles/domain_profiles.h"

// What a waveform may make the launcher start, checked before anything is
// launched: a SAD comes from anyone who can write a profile folder, and its
// names end up as a program's name and arguments.
namespace chainrun {

// Throws std::invalid_argument naming the first instance that would run a
// program other than a component program of the domain (launching true), or
// whose identifier or usage name cannot be handed to a program as it stands
// (a leading dash, a character that is not printable, too long).
void check_launchable(const profiles::Assembly& assembly, bool launching);

}  // namespace chainrun
