/*
 * Turns CORBA values into text, JSON or numbers through one shared JSON view, and extracts structs
 * and sequences in place.
 */
#include "chainctl/any_value.h"

#include "framework/any_json.h"

namespace chainctl {

std::string value_text(const CORBA::Any& value) { return sca::any_json_text(sca::any_json(value)); }

Json value_json(const CORBA::Any& value) { return Json(sca::any_json(value)); }

bool value_number(const CORBA::Any& value, double& number) {
  const nlohmann::json view = sca::any_json(value);
  // On false, number keeps the value the caller gave it, so the result must be tested first.
  if (!view.is_number()) return false;
  number = view.get<double>();
  return true;
}

const CF::Properties* struct_of(const CORBA::Any& value) {
  const CF::Properties* list = nullptr;
  return (value >>= list) ? list : nullptr;
}

const CORBA::AnySeq* sequence_of(const CORBA::Any& value) {
  const CORBA::AnySeq* list = nullptr;
  return (value >>= list) ? list : nullptr;
}

}  // namespace chainctl
