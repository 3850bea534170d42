#pragma once

// The instruction sets the shaping writers may use: SSE2 wherever the target
// has it (every x86-64 CPU and the i386 build), and on x86 with GCC or Clang
// the wider ones, each in functions of their own target, called only once the
// CPU has been seen to run them.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define WAVEMOLD_X86 1
#endif
