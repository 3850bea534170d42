#pragma once

#include <omniORB4/CORBA.h>

#include <atomic>
#include <vector>

#include "framework/idl/CF.h"

namespace sca {

// One configurable property of a component: every property of this chain is a
// signed 16-bit value. A component declares its rows once, as constant data;
// configure, query and the domain profiles all read the same rows.
struct PropertyDescriptor {
  const char* id;        // "DCE:" identifier, matched whole and case-sensitively
  const char* name;      // short name used in messages and profiles
  CORBA::Short initial;  // value before the first configure
  CORBA::Short lowest;   // smallest accepted value
  CORBA::Short highest;  // largest accepted value
  const char* units;
  const char* description;
};

// A property value shared between configure (on an ORB thread) and the
// processing thread: written and read whole, without a lock.
using PropertyValue = std::atomic<CORBA::Short>;

inline CORBA::Short snapshot(const PropertyValue& value) {
  return value.load(std::memory_order_relaxed);
}

// The properties of one servant, each row bound to the member that holds it.
class PropertyTable {
 public:
  // Binds a row to its member and sets the member to the row's initial value.
  void bind(const PropertyDescriptor& property, PropertyValue& member);

  // Applies every element of props whose id is known, in list order (so a
  // repeated id leaves its last accepted value). Unknown ids are skipped.
  // A known id whose value is not a Short, or lies outside the row's range, is
  // refused and its member keeps its value; after the whole list has been
  // applied this raises CF::PropertySet::PartialConfiguration listing the refused
  // elements, or CF::PropertySet::InvalidConfiguration when none was applied.
  void configure(const CF::Properties& props);

  // An empty list is filled with every property and its current value; otherwise
  // each element gets its value, and unknown ids raise CF::UnknownProperties.
  void query(CF::Properties& props) const;

 private:
  struct Row {
    const PropertyDescriptor* descriptor;
    PropertyValue* member;
  };
  const Row* find(const char* id) const;

  std::vector<Row> rows_;
};

}  // namespace sca
