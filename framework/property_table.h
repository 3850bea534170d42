#pragma once

#include <omniORB4/CORBA.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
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
// processing thread: written and read whole, without a lock. Read the members
// of one table through PropertyTable::read_together, so that they come from
// one configure.
using PropertyMember = std::atomic<CORBA::Short>;

inline CORBA::Short snapshot(const PropertyMember& value) {
  return value.load(std::memory_order_relaxed);
}

// The properties of one servant, each row bound to the member that holds it.
class PropertyTable {
 public:
  // Binds a row to its member and sets the member to the row's initial value.
  void bind(const PropertyDescriptor& property, PropertyMember& member);

  // A property that query reports (read fills in its current value) and
  // configure refuses, such as a port's statistics.
  void bind_readonly(std::string id, std::function<void(CORBA::Any& value)> read);

  // Applies every element of props whose id is known, in list order (so a
  // repeated id leaves its last accepted value). Unknown ids are skipped;
  // read-only ones are refused.
  // A known id's value may come in any CORBA numeric type (framework/whole_number.h);
  // one that is not a whole number, or lies outside the row's range, is
  // refused and its member keeps its value; after the whole list has been
  // applied this raises CF::PropertySet::PartialConfiguration listing the refused
  // elements, or CF::PropertySet::InvalidConfiguration when none was applied.
  void configure(const CF::Properties& props);

  // An empty list is filled with every property and its current value (the
  // read-only ones after the others); otherwise each element gets its value,
  // and unknown ids raise CF::UnknownProperties.
  void query(CF::Properties& props) const;

  // Runs read, which loads bound members with snapshot(), and returns what it
  // returns, taken whole from the last configure that completed: never some
  // members of one configure and the rest of the next. A configure in progress
  // is waited for, and read may run more than once, so it must only load.
  template <class Read>
  auto read_together(Read&& read) const;

 private:
  struct Row {
    const PropertyDescriptor* descriptor;
    PropertyMember* member;
  };
  struct ReadonlyRow {
    std::string id;
    std::function<void(CORBA::Any&)> read;
  };
  const Row* find(const char* id) const;
  const ReadonlyRow* find_readonly(const char* id) const;
  // Stores the accepted values of one configure, all at once to read_together.
  void publish(const std::vector<std::pair<PropertyMember*, CORBA::Short>>& accepted);

  std::vector<Row> rows_;
  std::vector<ReadonlyRow> readonly_rows_;
  std::mutex publish_mutex_;               // one configure publishes at a time
  std::atomic<std::uint32_t> version_{0};  // odd while a configure publishes
};

// A sequence lock: the reader never blocks configure, and it tries again when
// a configure has published while it read.
template <class Read>
auto PropertyTable::read_together(Read&& read) const {
  for (;;) {
    const std::uint32_t before = version_.load(std::memory_order_acquire);
    if ((before & 1) == 0) {
      auto values = read();
      std::atomic_thread_fence(std::memory_order_acquire);
      if (version_.load(std::memory_order_relaxed) == before) return values;
    }
    std::this_thread::yield();
  }
}

}  // namespace sca
