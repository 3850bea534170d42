#pragma once

#include <omniORB4/CORBA.h>

namespace sca {

// How long a receiver may take to answer the probe.
constexpr CORBA::ULong kProbeLimitMs = 1000;

// The receiver behind peer still answers, asked through a reference of its
// own whose calls are bounded by kProbeLimitMs, so the calls made through peer
// itself keep waiting as long as the receiver needs.
bool receiver_answers(CORBA::Object_ptr peer);

}  // namespace sca
