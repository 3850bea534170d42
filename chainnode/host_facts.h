#pragma once

#include <cstdint>
#include <string>

// What this host offers a deployer, read afresh on every call.
namespace chainnode {

// The processor this build's programs run on, in the names the component
// profiles use: "x86_64", "x86" for a 32-bit build (whatever the kernel under it).
const char* build_processor();

// The operating system's name as uname gives it ("Linux").
std::string os_name();

std::uint32_t online_cores();

// The 1-minute load average; 0 when the kernel does not say.
double load_average();

// Memory available to new programs without swapping, in bytes (MemAvailable).
std::uint64_t free_memory();

}  // namespace chainnode
