#pragma once

// The framework's debug level, read once from SCA_DEBUG_LEVEL (0 when unset or
// not a number). Trace lines are written only when it is greater than 2.
extern int scaDebugLevel;
