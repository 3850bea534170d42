#pragma once

#include <string_view>

// Which of omniORB's endpoint options make an ORB listen. endPoint and
// endPointNoPublish open a listening socket; endPointNoListen and
// endPointPublish only add an address to the object references. Only a
// listening endpoint given by the user replaces the loopback default.
namespace sca {

// An option name as in omniORB's configuration file ("endPoint").
bool is_listening_endpoint(std::string_view option);

// An environment entry "ORB<option>=<value>".
bool environment_sets_listening_endpoint(std::string_view entry);

// A line of omniORB's configuration file, "<option> = <value>" (a line of any
// other form, a comment among them, sets nothing).
bool config_line_sets_listening_endpoint(std::string_view line);

}  // namespace sca
