/*
 * Carries property values between CORBA callers and the atomic members a servant works from.
 * configure first sorts its list into accepted and refused elements without touching a member,
 * then publish stores the accepted ones between two steps of version_. A query of the whole table
 * reads through read_together, which tries again when version_ has moved. The row vectors have no
 * lock, so binding must be finished before configure or query can run on another thread.
 */
#include "framework/property_table.h"

#include <cstring>
#include <string>

#include "framework/whole_number.h"

namespace sca {

// The row keeps the addresses of both arguments, so descriptor and member must outlive the table.
void PropertyTable::bind(const PropertyDescriptor& property, PropertyMember& member) {
  member.store(property.initial, std::memory_order_relaxed);
  rows_.push_back({&property, &member});
}

void PropertyTable::bind_readonly(std::string id, std::function<void(CORBA::Any&)> read) {
  readonly_rows_.push_back({std::move(id), std::move(read)});
}

const PropertyTable::ReadonlyRow* PropertyTable::find_readonly(const char* id) const {
  for (const ReadonlyRow& row : readonly_rows_) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

const PropertyTable::Row* PropertyTable::find(const char* id) const {
  for (const Row& row : rows_) {
    if (std::strcmp(row.descriptor->id, id) == 0) return &row;
  }
  return nullptr;
}

namespace {

void append(CF::Properties& list, const CF::DataType& element) {
  const CORBA::ULong at = list.length();
  list.length(at + 1);
  list[at] = element;
}

}  // namespace

void PropertyTable::publish(const std::vector<std::pair<PropertyMember*, CORBA::Short>>& accepted) {
  std::lock_guard<std::mutex> lock(publish_mutex_);
  const std::uint32_t version = version_.load(std::memory_order_relaxed);
  version_.store(version + 1, std::memory_order_relaxed);
  // Keeps the member stores from being seen ahead of the odd version. With version 4, a reader
  // that began at 4 and picked up a new value finds 5 or 6 afterwards and reads again.
  std::atomic_thread_fence(std::memory_order_release);
  for (const auto& [member, value] : accepted) member->store(value, std::memory_order_relaxed);
  version_.store(version + 2, std::memory_order_release);
}

void PropertyTable::configure(const CF::Properties& props) {
  CF::Properties refused;
  std::string reasons;
  std::vector<std::pair<PropertyMember*, CORBA::Short>> accepted;  // in list order: the last wins

  for (CORBA::ULong i = 0; i < props.length(); ++i) {
    const Row* row = find(props[i].id);
    if (row == nullptr) {
      if (find_readonly(props[i].id) == nullptr) continue;
      append(refused, props[i]);
      if (!reasons.empty()) reasons += "; ";
      reasons += std::string(props[i].id.in()) + " is read-only";
      continue;
    }
    const PropertyDescriptor& property = *row->descriptor;
    const WholeNumber number = read_whole_number(props[i].value);
    std::string reason;
    if (number.reading == WholeNumber::Reading::not_numeric) {
      reason = "holds a " + number.type + ", not a number";
    } else if (number.reading == WholeNumber::Reading::fraction) {
      reason = "= " + number.text + " (" + number.type + ") is not a whole number";
    } else if (number.reading == WholeNumber::Reading::too_large ||
               number.value < property.lowest || number.value > property.highest) {
      reason = "= " + number.text + " is outside " + std::to_string(property.lowest) + ".." +
               std::to_string(property.highest);
    } else {
      // The range check makes the cast lossless: 40000 exceeds any Short limit and was refused
      // above.
      accepted.emplace_back(row->member, static_cast<CORBA::Short>(number.value));
      continue;
    }
    append(refused, props[i]);
    if (!reasons.empty()) reasons += "; ";
    reasons += std::string(property.name) + " (" + property.id + ") " + reason;
  }

  // Stored before anything is thrown, so one bad element among three still leaves the other two
  // applied. A list of unknown ids alone leaves both lists empty and returns quietly.
  if (!accepted.empty()) publish(accepted);
  if (refused.length() == 0) return;
  if (accepted.empty())
    throw CF::PropertySet::InvalidConfiguration(("refused: " + reasons).c_str(), refused);
  throw CF::PropertySet::PartialConfiguration(refused);
}

void PropertyTable::query(CF::Properties& props) const {
  if (props.length() == 0) {
    const auto values = read_together([this] {
      // The vector is local to the lambda, so a repeated read starts empty instead of appending to
      // the failed try.
      std::vector<CORBA::Short> all;
      for (const Row& row : rows_) all.push_back(snapshot(*row.member));
      return all;
    });
    props.length(static_cast<CORBA::ULong>(rows_.size() + readonly_rows_.size()));
    for (CORBA::ULong i = 0; i < rows_.size(); ++i) {
      props[i].id = CORBA::string_dup(rows_[i].descriptor->id);
      props[i].value <<= values[i];
    }
    CORBA::ULong at = static_cast<CORBA::ULong>(rows_.size());
    for (const ReadonlyRow& row : readonly_rows_) {
      props[at].id = CORBA::string_dup(row.id.c_str());
      row.read(props[at++].value);
    }
    return;
  }
  CF::Properties unknown;
  for (CORBA::ULong i = 0; i < props.length(); ++i) {
    if (const Row* row = find(props[i].id)) {
      props[i].value <<= snapshot(*row->member);
    } else if (const ReadonlyRow* readonly = find_readonly(props[i].id)) {
      readonly->read(props[i].value);
    } else {
      // The loop goes on past an unknown id, so the exception lists all of them.
      append(unknown, props[i]);
    }
  }
  if (unknown.length() != 0) throw CF::UnknownProperties(unknown);
}

}  // namespace sca
