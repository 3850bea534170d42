#pragma once

#include <functional>

namespace scachain {

// Runs work on the one thread of this process that starts programs, and waits
// until it is done; an exception of work is thrown here. A program started
// here dies with the process (support::Child sets PR_SET_PDEATHSIG), but the
// kernel sends that signal when the *thread* that forked ends: were a Python
// thread to launch a component and then end, the component would die with it.
// This thread lives as long as the process, so only the process's end ends
// what it started.
void on_spawning_thread(const std::function<void()>& work);

}  // namespace scachain
