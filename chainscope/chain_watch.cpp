/*
 * Watches the components of a running chain and keeps a sample tap connected to one of them. Each
 * poll() queries every component, stores the answers, and then lets keep_tap act on what the
 * tapped one said. mutex_ guards the references, answers, failures and tap state, which state()
 * and tap_status() read; queries, configures, starts and stops are sent without it, on a
 * duplicated reference, so a slow component does not block those readers. A component's reference
 * is resolved through the naming service when none is held.
 */
#include "chainscope/chain_watch.h"

#include <algorithm>
#include <ctime>
#include <omniORB4/Naming.hh>

#include "framework/any_json.h"
#include "framework/corba_error.h"
#include "framework/narrow.h"
#include "framework/orb.h"
#include "support/clock_text.h"
#include "support/escape.h"
#include "support/numbers.h"
#include "waveform/facts.h"

namespace chainscope {

namespace {

// A component that does not answer a call within this time is reported, not waited for.
constexpr CORBA::ULong kCallTimeoutMs = 2000;
// At the 101st different text the oldest one is dropped.
constexpr std::size_t kFailuresKept = 100;
constexpr const char* kSamplePortRepid = "IDL:standardInterfaces/realShort:1.0";

}  // namespace

// Components keep pointers to the packages inside assembly, so assembly must outlive this object.
// Names and packages are set only here, which lets poll and drive walk the list without the lock.
ChainWatch::ChainWatch(const profiles::Assembly& assembly, Settings settings,
                       std::shared_ptr<PacketStore> store)
    : settings_(std::move(settings)), store_(std::move(store)) {
  for (const auto& instance : assembly.instances)
    components_.push_back(
        {instance.usage_name, &instance.package, CF::Resource::_nil(), false, "not asked yet"});
  // A tapped component outside the waveform gets an entry without a package. keep_tap can
  // therefore count on finding one, while drive leaves it out.
  if (find(settings_.tap_component) == nullptr)
    components_.push_back(
        {settings_.tap_component, nullptr, CF::Resource::_nil(), false, "not asked yet"});
}

ChainWatch::~ChainWatch() {
  // Declared outside the locked block, so the connection is taken down after mutex_ has been
  // released.
  std::unique_ptr<TapConnection> tap;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tap = std::move(tap_);
  }
}

// Does not lock; once other threads may use the object, the caller holds mutex_ for as long as it
// reads the guarded fields of the result.
ChainWatch::Component* ChainWatch::find(const std::string& name) {
  for (auto& component : components_)
    if (component.name == name) return &component;
  return nullptr;
}

void ChainWatch::note_failure(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A failure that comes back on every round (several components failing in turn)
  // stays one line, counted, instead of pushing every other failure out.
  unsigned count = 1;
  // A text already counted twice is removed and comes back at the end as 1 + 2 = 3 with the
  // present time, so the list stays ordered by latest occurrence.
  const auto same = std::find_if(failures_.begin(), failures_.end(),
                                 [&](const Failure& failure) { return failure.text == text; });
  if (same != failures_.end()) {
    count += same->count;
    failures_.erase(same);
  }
  failures_.push_back({support::local_clock_time(), text, count});
  if (failures_.size() > kFailuresKept) failures_.pop_front();
}

std::string ChainWatch::naming_text() const {
  return settings_.naming.empty() ? "the ORB's NameService (ORBInitRef)" : settings_.naming;
}

// Throws std::runtime_error saying, in the user's terms, why name has no reference:
// no naming service, nothing bound under the name, or something that is no resource.
CF::Resource_ptr ChainWatch::resolve(const std::string& name) {
  // The first try block finds the object and blames the naming service or the binding; the second
  // checks the object itself and blames the component. The handlers go from the narrowest
  // exception to the widest, since NotFound is also a UserException and that is also a
  // CORBA::Exception.
  CORBA::Object_var bound;
  try {
    CORBA::Object_var naming =
        settings_.naming.empty() ? scaSupport::ORB::orb->resolve_initial_references("NameService")
                                 : scaSupport::ORB::orb->string_to_object(settings_.naming.c_str());
    omniORB::setClientCallTimeout(naming, kCallTimeoutMs);
    CosNaming::NamingContext_var context =
        sca::narrow<CosNaming::NamingContext>(naming, "the naming service");
    bound = context->resolve(scaSupport::one_part_name(name.c_str()));
  } catch (const CosNaming::NamingContext::NotFound&) {
    throw std::runtime_error("nothing bound as " + name + " in the naming service at " +
                             naming_text());
  } catch (const CORBA::UserException& error) {
    throw std::runtime_error("cannot resolve " + name + " in the naming service at " +
                             naming_text() + ": " + sca::describe(error));
  } catch (const CORBA::Exception& error) {
    throw std::runtime_error("no naming service at " + naming_text() + " (" + sca::describe(error) +
                             ")");
  } catch (const sca::WrongInterface&) {
    throw std::runtime_error("no naming service at " + naming_text() +
                             ": the object there is not a naming context");
  }
  try {
    CF::Resource_var resource = sca::narrow<CF::Resource>(bound, name);
    // Set on the very reference handed out, so that later calls through it, such as query or
    // configure, are limited too.
    omniORB::setClientCallTimeout(resource, kCallTimeoutMs);
    // Ownership passes to the caller, who has to hold the result in a _var.
    return resource._retn();
  } catch (const sca::WrongInterface&) {
    throw std::runtime_error(name + " is bound in the naming service but is not an SCA resource");
  }
}

// Duplicates under the lock, so the caller's reference stays valid when a poll replaces the stored
// one meanwhile. The result is nil for an unknown name, before the first successful poll and after
// a failed one; callers then resolve the name themselves.
CF::Resource_ptr ChainWatch::reference_of(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  Component* component = find(name);
  return component ? CF::Resource::_duplicate(component->resource) : CF::Resource::_nil();
}

namespace {

// Names and units of a struct's members from its PRF, beside their ids.
void name_members(nlohmann::json& members, const profiles::StructDefinition& definition) {
  // A value that is not a list of members stays as it is, and so does a member whose id the
  // definition lacks.
  if (!members.is_array()) return;
  for (auto& member : members) {
    if (!member.is_object() || !member.contains("id")) continue;
    if (const auto* def = definition.find_member(member["id"].get<std::string>())) {
      member["name"] = def->name;
      member["units"] = def->units;
    }
  }
}

const profiles::StructDefinition* find_struct(const profiles::ComponentPackage* package,
                                              const std::string& id) {
  if (package != nullptr)
    for (const auto& definition : package->structs)
      if (definition.id == id) return &definition;
  return nullptr;
}

}  // namespace

// Reads only the component's name-independent package and the values passed in, so it needs no
// lock.
nlohmann::json ChainWatch::properties_json(const Component& component,
                                           const CF::Properties& values) const {
  nlohmann::json list = nlohmann::json::array();
  for (CORBA::ULong i = 0; i < values.length(); ++i) {
    const std::string id = values[i].id.in();
    nlohmann::json entry = {{"id", support::escape_controls(id)},
                            {"value", sca::any_json(values[i].value)}};
    const auto* def = component.package ? component.package->find_property(id) : nullptr;
    // Only a definition with exactly this id counts. Otherwise the structs are searched, and a
    // property found in neither place is shown with id and value alone.
    if (def != nullptr && def->id == id) {
      entry["name"] = def->name;
      entry["units"] = def->units;
      entry["lowest"] = def->lowest;
      entry["highest"] = def->highest;
      entry["writable"] = !def->readonly && !def->text;  // the page's controls are numbers
      if (!def->enumerations.empty()) {
        nlohmann::json choices = nlohmann::json::array();
        for (const auto& choice : def->enumerations)
          choices.push_back({{"label", choice.label}, {"value", choice.value}});
        entry["enumerations"] = std::move(choices);
      }
    } else if (const auto* structure = find_struct(component.package, id)) {
      entry["name"] = structure->name;
      // A struct sequence is a list of structs, each a list of members, so one level more has to
      // be walked than for a single struct.
      if (structure->sequence) {
        for (auto& element : entry["value"]) name_members(element, *structure);
      } else {
        name_members(entry["value"], *structure);
      }
    }
    list.push_back(std::move(entry));
  }
  return list;
}

// Does the remote work on local variables first and stores the outcome under the lock afterwards,
// so readers see either the previous answer or the new one whole.
void ChainWatch::poll_component(Component& component) {
  CF::Resource_var resource = reference_of(component.name);
  nlohmann::json properties;
  std::string failure;
  try {
    if (CORBA::is_nil(resource)) resource = resolve(component.name);
    CF::Properties values;
    // In the SCA, a query with an empty list asks for all properties.
    resource->query(values);
    properties = properties_json(component, values);
  } catch (const CORBA::Exception& error) {
    failure = component.name + ": query failed: " + sca::describe(error);
  } catch (const std::exception& error) {
    failure = component.name + ": " + error.what();
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // After a failure the properties of the last good answer stay in place; answering tells the
    // reader that they are old.
    component.answering = failure.empty();
    component.problem = failure;
    if (failure.empty()) {
      component.resource = resource._retn();
      component.properties = std::move(properties);
    } else {
      // Dropping the reference lets the next poll find a component that was started again and
      // bound anew under the same name.
      component.resource = CF::Resource::_nil();  // resolve afresh next time
    }
  }
  if (!failure.empty()) note_failure(failure);
}

namespace {

// What the tapped port's profile says against taking samples from it, or "".
std::string port_unfit(const profiles::ComponentPackage* package, const std::string& where,
                       const std::string& port_name) {
  // Without a profile there is nothing to hold against the port, so the connection attempt itself
  // decides.
  if (package == nullptr) return "";
  const auto* port = package->find_port(port_name);
  if (port == nullptr) return where + ": the component has no such port";
  // Both the direction and the interface must fit: a uses port of another type is refused with "it
  // sends", a provides port with "it receives".
  if (!port->uses || port->repid != kSamplePortRepid)
    return where + " is not a sample output port (it " + (port->uses ? "sends " : "receives ") +
           port->repid + ")";
  return "";
}

}  // namespace

// Runs after the components were polled, because it relies on the tapped one's fresh answer. The
// state is examined under the lock, the connection is made without it, and the result is stored
// under it again.
void ChainWatch::keep_tap() {
  CF::Resource_var tapped;
  std::string unfit;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Component* component = find(settings_.tap_component);
    if (!component->answering) {
      // tap_ is tested before it is reset: the round in which a connected component falls silent
      // says "lost: ", and following silent rounds, with tap_ empty, say "no signal: ".
      tap_state_ = (tap_ ? "lost: " : "no signal: ") + component->problem;
      tap_.reset();
      return;
    }
    // A value given in the settings wins over the component's own. This stands before the check
    // for an existing tap so that a change of the property reaches the store while connected.
    if (!settings_.samples_per_bit && component->package != nullptr) {
      for (const auto& property : component->properties) {
        const auto* def = component->package->find_property(property["id"].get<std::string>());
        if (def != nullptr && def->id == waveform::kSamplesPerBitId &&
            property["value"].is_number())
          store_->set_samples_per_bit(property["value"].get<int>());
      }
    }
    if (tap_) return;
    unfit = port_unfit(component->package, settings_.tap_component + "." + settings_.tap_port,
                       settings_.tap_port);
    if (!unfit.empty()) tap_state_ = "no signal: " + unfit;
    // The duplicate keeps the reference valid once the lock is gone.
    tapped = CF::Resource::_duplicate(component->resource);
  }
  // note_failure takes mutex_ itself, so it is called here, after the block above has released it.
  // The port is judged again on each poll, and the repeats add to one line's count.
  if (!unfit.empty()) {
    note_failure(unfit);
    return;
  }
  try {
    // Built before locking, so that readers of the state do not wait for the connection. If it
    // throws, tap_ stays empty and the next poll tries again.
    auto tap = std::make_unique<TapConnection>(store_, tapped, settings_.tap_component,
                                               settings_.tap_port);
    std::lock_guard<std::mutex> lock(mutex_);
    tap_ = std::move(tap);
    tap_state_ = "connected as " + tap_->connection_id();
  } catch (const std::exception& error) {
    {
      // The lock taken in the try block is already released when the handler runs. This one ends
      // with its inner block, before note_failure locks again.
      std::lock_guard<std::mutex> lock(mutex_);
      tap_state_ = std::string("no signal: ") + error.what();
    }
    note_failure(error.what());
  }
}

void ChainWatch::poll() {
  // Components first: keep_tap decides by the answering flag, problem and properties that this
  // loop has just stored.
  for (auto& component : components_) poll_component(component);
  keep_tap();
}

nlohmann::json ChainWatch::state() const {
  // One lock for the whole snapshot, so components, failures and tap state belong to the same
  // moment.
  std::lock_guard<std::mutex> lock(mutex_);
  nlohmann::json components = nlohmann::json::array();
  for (const auto& component : components_)
    components.push_back({{"name", component.name},
                          {"answering", component.answering},
                          {"properties", component.properties}});
  nlohmann::json failures = nlohmann::json::array();
  for (const auto& failure : failures_)
    failures.push_back({{"time", failure.time}, {"text", failure.text}, {"count", failure.count}});
  return {{"components", std::move(components)},
          {"failures", std::move(failures)},
          {"tap",
           {{"component", settings_.tap_component},
            {"port", settings_.tap_port},
            {"connected", tap_ != nullptr},
            {"state", tap_state_}}}};
}

ChainWatch::TapStatus ChainWatch::tap_status() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {tap_ != nullptr, tap_state_};
}

ChainWatch::Outcome ChainWatch::configure(const std::string& name, const std::string& key,
                                          const std::string& text) {
  const auto refused = [&](const std::string& why) {
    note_failure(why);
    return Outcome{false, why};
  };
  // Points into the component's package, which does not change, so it may be used after the lock
  // is released.
  const profiles::PropertyDefinition* def = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const Component* component = find(name);
    if (component == nullptr) return refused("no component " + name + " in this chain");
    if (component->package != nullptr) def = component->package->find_property(key);
  }
  if (def == nullptr) return refused(name + " has no property " + key + " in its profile");
  if (def->readonly) return refused(name + ": " + def->name + " is read-only");
  // Two steps tell two mistakes apart. With a range of 2..8, "abc" is refused as no 16-bit
  // integer, while "9" parses and is refused for the range. Nothing has been sent to the component
  // at that point.
  const auto value = support::parse_number<std::int16_t>(text);
  if (!value)
    return refused(name + ": " + def->name + ": \"" + text + "\" is not a 16-bit integer");
  if (*value < def->lowest || *value > def->highest)
    return refused(name + ": " + def->name + " = " + text + " refused: it must lie in " +
                   std::to_string(def->lowest) + ".." + std::to_string(def->highest) + " (" +
                   def->units + ")");

  CF::Resource_var resource = reference_of(name);
  std::string failure;
  try {
    if (CORBA::is_nil(resource)) resource = resolve(name);
    CF::Properties props;
    props.length(1);
    // The id comes from the definition and not from key, so the component gets the id its profile
    // states. The property takes ownership of the duplicated string.
    props[0].id = CORBA::string_dup(def->id.c_str());
    props[0].value <<= static_cast<CORBA::Short>(*value);
    resource->configure(props);
  } catch (const CF::PropertySet::InvalidConfiguration& error) {
    failure = name + " refused " + def->name + " = " + text + ": " + error.msg.in();
  } catch (const CF::PropertySet::PartialConfiguration&) {
    failure = name + " refused " + def->name + " = " + text;
  } catch (const CORBA::Exception& error) {
    // The two PropertySet exceptions are CORBA exceptions as well, so their handlers must stand
    // before this one to give the refusal its own wording.
    failure = name + ": configure failed: " + sca::describe(error);
  } catch (const std::exception& error) {
    failure = name + ": " + error.what();
  }
  if (!failure.empty()) return refused(failure);
  // Tells the store at once instead of leaving it to the next poll, under the same condition as in
  // keep_tap: the tapped component, and no value fixed by the settings.
  if (name == settings_.tap_component && !settings_.samples_per_bit &&
      def->id == waveform::kSamplesPerBitId)
    store_->set_samples_per_bit(*value);
  return {true, name + ": " + def->name + " = " + std::to_string(*value)};
}

// Asks the waveform's components one after another and goes on after a failure, so one that does
// not answer does not keep the rest from being started or stopped. The outcome is good only when
// all of them succeeded; otherwise it joins the failures with "; ".
ChainWatch::Outcome ChainWatch::drive(const std::string& operation, bool reverse) {
  std::vector<std::string> names;
  for (const auto& component : components_)
    if (component.package != nullptr) names.push_back(component.name);  // of this waveform
  // With components A, B, C in the assembly, start goes A, B, C and stop goes C, B, A.
  if (reverse) std::reverse(names.begin(), names.end());
  std::string failures;
  for (const auto& name : names) {
    CF::Resource_var resource = reference_of(name);
    std::string failure;
    try {
      // A reference resolved here serves this one call and is not stored; storing is left to
      // poll_component.
      if (CORBA::is_nil(resource)) resource = resolve(name);
      operation == "start" ? resource->start() : resource->stop();
    } catch (const CORBA::Exception& error) {
      failure = name + ": " + operation + " failed: " + sca::describe(error);
    } catch (const std::exception& error) {
      failure = name + ": " + error.what();
    }
    if (failure.empty()) continue;
    note_failure(failure);
    failures += (failures.empty() ? "" : "; ") + failure;
  }
  return {failures.empty(), failures.empty() ? operation + " done" : failures};
}

ChainWatch::Outcome ChainWatch::start() { return drive("start", false); }

ChainWatch::Outcome ChainWatch::stop() { return drive("stop", true); }

}  // namespace chainscope
