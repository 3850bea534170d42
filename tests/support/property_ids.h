#pragma once

#include <string_view>

#include "bitfeed/properties.h"
#include "wavemold/properties.h"

// The components' property ids, taken from their own descriptors and named
// as their loops name them. The facts test holds the descriptors to the
// identifiers written out by hand.
namespace testing_support {

inline constexpr const char* kDelay = bitfeed::kProperties[0].id;
inline constexpr const char* kTypeOfOutput = bitfeed::kProperties[1].id;
inline constexpr const char* kMax = wavemold::kProperties[0].id;
inline constexpr const char* kMin = wavemold::kProperties[1].id;
inline constexpr const char* kSign = wavemold::kProperties[2].id;
inline constexpr const char* kInterpolFac = wavemold::kProperties[3].id;

static_assert(std::string_view(bitfeed::kProperties[0].name) == "delay");
static_assert(std::string_view(bitfeed::kProperties[1].name) == "type_of_output");
static_assert(std::string_view(wavemold::kProperties[0].name) == "max");
static_assert(std::string_view(wavemold::kProperties[1].name) == "min");
static_assert(std::string_view(wavemold::kProperties[2].name) == "sign");
static_assert(std::string_view(wavemold::kProperties[3].name) == "interpol_fac");

}  // namespace testing_support
