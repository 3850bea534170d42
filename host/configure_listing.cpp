/*
 * Writes the number of properties and then each id, in the order received; the values are not
 * listed.
 */
#include "host/configure_listing.h"

#include <string>

#include "support/line_output.h"

namespace host {

void list_properties(const CF::Properties& props) {
  support::write_out_line("props length : " + std::to_string(props.length()));
  for (CORBA::ULong i = 0; i < props.length(); ++i) {
    support::write_out_line(std::string("Property id : ") + props[i].id.in());
  }
}

}  // namespace host
