#pragma once

// The framework's debug level, read once from SCA_DEBUG_LEVEL: 0 when unset, and
// 0 with one warning line on standard error when it is not a whole number.
// Trace lines are written only when it is greater than 2.
extern int scaDebugLevel;
