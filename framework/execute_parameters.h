#pragma once

namespace sca {

// The ids under which CF::ExecutableDevice::execute's parameters carry the
// identifier and the usage name of the component to start, as strings.
inline constexpr const char* kComponentIdentifierParameter = "COMPONENT_IDENTIFIER";
inline constexpr const char* kNameBindingParameter = "NAME_BINDING";

}  // namespace sca
