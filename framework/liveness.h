#pragma once

#include <omniORB4/CORBA.h>

#include <chrono>

namespace sca {

// How the object behind a reference answers. Stale only when it is provably
// gone: its endpoint refuses the connection, or its object answers that it no
// longer exists. An object that takes longer than the limit to answer may only
// be busy or stopped: it does not answer, but it is not stale.
enum class Liveness { live, stale, no_answer };

// Asks the object with _non_existent, waiting at most limit for the answer.
Liveness probe_liveness(CORBA::Object_ptr object, std::chrono::milliseconds limit);

// "live", "stale" or "does not answer".
const char* liveness_text(Liveness liveness);

}  // namespace sca
