/*
 * Fetches a node's properties in one query and turns the answer into a plain struct, or into
 * nothing unless every property is there with its expected type. The ids asked for come from the
 * same list that recognises a node property, while the parsing names each id itself, so a new
 * property must be added in both places.
 */
#include "framework/node_properties.h"

#include <cstdio>
#include <cstring>

namespace sca::node_properties {

namespace {

// The result points into answer and is valid only as long as answer is; with duplicate ids the
// first one counts.
const CORBA::Any* find(const CF::Properties& answer, const char* id) {
  for (CORBA::ULong i = 0; i < answer.length(); ++i)
    if (std::strcmp(answer[i].id.in(), id) == 0) return &answer[i].value;
  return nullptr;
}

bool read(const CF::Properties& answer, const char* id, std::string& out) {
  const CORBA::Any* value = find(answer, id);
  // The extracted text still belongs to the Any, so it is copied into out.
  const char* text = nullptr;
  if (value == nullptr || !(*value >>= text)) return false;
  out = text;
  return true;
}

// Corba must be the exact type sent, since a signed long does not extract as an unsigned one; Out
// is the field's own type.
template <class Corba, class Out>
bool read(const CF::Properties& answer, const char* id, Out& out) {
  const CORBA::Any* value = find(answer, id);
  Corba number{};
  if (value == nullptr || !(*value >>= number)) return false;
  out = static_cast<Out>(number);
  return true;
}

}  // namespace

bool is_node_property(const std::string& id) {
  for (const char* known : kAll)
    if (id == known) return true;
  return false;
}

std::optional<NodeFacts> facts_from(const CF::Properties& answer) {
  NodeFacts facts;
  // Stops at the first failure; the half-filled facts are then dropped.
  const bool whole = read(answer, kProcessor, facts.processor) && read(answer, kOs, facts.os) &&
                     read<CORBA::ULong>(answer, kCores, facts.cores) &&
                     read<CORBA::Double>(answer, kLoadAverage, facts.load_average) &&
                     read<CORBA::ULongLong>(answer, kFreeMemory, facts.free_memory) &&
                     read<CORBA::ULong>(answer, kProgramsRunning, facts.programs_running) &&
                     read<CORBA::ULong>(answer, kMaxPrograms, facts.max_programs);
  // A name no profile could match, sent by a device that is not one of ours,
  // must not fill the messages that quote it.
  constexpr std::size_t kLongestName = 64;
  if (!whole || facts.processor.size() > kLongestName || facts.os.size() > kLongestName)
    return std::nullopt;
  return facts;
}

std::optional<NodeFacts> query_facts(CF::Resource_ptr device) {
  CF::Properties asked;
  asked.length(static_cast<CORBA::ULong>(std::size(kAll)));
  // The id takes over the duplicated string and frees it later.
  for (CORBA::ULong i = 0; i < asked.length(); ++i) asked[i].id = CORBA::string_dup(kAll[i]);
  try {
    // The answer comes back in the same list that carried the question.
    device->query(asked);
  } catch (const CF::UnknownProperties&) {
    return std::nullopt;  // a device, but not one that tells what it offers
  }
  return facts_from(asked);
}

std::string facts_text(const NodeFacts& facts) {
  char numbers[160];
  // Bytes are divided by 1024 three times: 1610612736 gives "1.5 GiB".
  std::snprintf(numbers, sizeof numbers, "%u cores, load %.2f, %.1f GiB free, %u of %u programs",
                facts.cores, facts.load_average,
                static_cast<double>(facts.free_memory) / (1024.0 * 1024.0 * 1024.0),
                facts.programs_running, facts.max_programs);
  return facts.processor + " " + facts.os + ", " + numbers;
}

}  // namespace sca::node_properties
