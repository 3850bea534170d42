#pragma once

#include <filesystem>
#include <string>

#include "profiles/domain_profiles.h"

// What can be known about a run before anything is launched.
namespace chainrun {

// Why no frame can ever reach a printer (no connection leads from the
// generator to one of them, or every sample packet is empty), empty when
// frames can. The printers are the components with only provides ports
// (printer_outputs.h), a generator one without provides ports.
std::string why_no_frame_can_arrive(const profiles::Assembly& assembly);

// Throws std::runtime_error with the system's reason when file cannot be
// written (a missing directory, no permission, a read-only disk). Leaves no
// file behind that was not there before.
void check_writable(const std::filesystem::path& file, const std::string& what);

}  // namespace chainrun
