#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

// A SigMF metadata document held against the core namespace: the three
// top-level parts, every core field of global, captures and annotations with
// the type the standard gives it, the fields it requires, the datatype's
// grammar, and segments in sample order. Fields of other namespaces pass
// unchecked; a core field the standard does not define is a fault.
namespace recording {

// Every fault found, one line each ("global: core:version is missing");
// empty for a document that keeps the core namespace.
std::vector<std::string> core_problems(const nlohmann::json& meta);

// True for "ri16_le", "cf32_be", "ru8", ...: real or complex, a sample type,
// and an endianness wherever a sample has more than one byte.
bool is_datatype(const std::string& text);

// Bytes of one item of a datatype (a complex item holds two samples); 0 if
// it is none.
unsigned item_bytes(const std::string& datatype);

}  // namespace recording
