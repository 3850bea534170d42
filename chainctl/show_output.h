#pragma once

#include <string>
#include <vector>

#include "chainctl/component_view.h"

// What `chainctl show` prints: for people, aligned columns; for scripts, one
// JSON object.
namespace chainctl {

std::string show_text(const ComponentView& view);
std::string show_json(const ComponentView& view);

// Rows of cells, each column as wide as its widest cell, two blanks apart.
std::string columns(const std::vector<std::vector<std::string>>& rows,
                    const std::string& indent = "");

}  // namespace chainctl
