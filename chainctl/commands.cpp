/*
 * Carries out one chainctl verb per call of run, which opens a session and hands it with the
 * options to the verb's function. The functions find components through that session, make their
 * CORBA calls and turn the failures they expect into a one-line Failure. set goes further: it
 * reads the component first, builds the values from that view, configures, then queries to report
 * what is held. list spreads its probes over several threads, which share one vector but write to
 * different elements of it.
 */
#include "chainctl/commands.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <cstdio>
#include <thread>

#include "chainctl/any_value.h"
#include "chainctl/component_view.h"
#include "chainctl/port_end.h"
#include "chainctl/port_plot.h"
#include "chainctl/property_setting.h"
#include "chainctl/session.h"
#include "chainctl/show_output.h"
#include "chainctl/watch.h"
#include "framework/corba_error.h"
#include "framework/name_holder.h"
#include "framework/node_properties.h"
#include "framework/narrow.h"
#include "framework/orb.h"
#include "support/escape.h"

namespace chainctl {

namespace {

// Flushes after each text, so output sent to a pipe or file does not linger in the stdio buffer.
void print(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

void expect_operands(const Options& options, std::size_t lowest, std::size_t highest,
                     const char* usage) {
  // Both bounds are inclusive: 1, 1 demands exactly one operand, while connect's 2, 3 makes its
  // last one optional.
  if (options.operands.size() < lowest || options.operands.size() > highest)
    throw Failure(std::string("usage: chainctl ") + usage);
}

// ---- list -------------------------------------------------------------------

constexpr std::size_t kAskers = 16;

// One row of list. bindings fills in the name, and probe adds the rest as far as its calls
// succeed, so an empty field means that step gave no answer.
struct Binding {
  std::string name;  // id, or id.kind
  CORBA::Object_var object;
  ReferenceFacts facts;
  // Stays so when resolving fails with anything but NotFound: the holder is then unknown, not
  // proven gone.
  scaSupport::Holder state = scaSupport::Holder::kSilent;
  std::string identifier;
  std::optional<sca::node_properties::NodeFacts> offer;  // a node's, from query
};

// Collects the names in batches, the first from list itself and the others from its iterator.
// Nothing is asked of the bound objects here.
std::vector<Binding> bindings(const Session& session) {
  CosNaming::BindingList_var list;
  CosNaming::BindingIterator_var rest;
  session.naming()->list(1000, list.out(), rest.out());
  std::vector<Binding> found;
  const auto take = [&](const CosNaming::BindingList& some) {
    for (CORBA::ULong i = 0; i < some.length(); ++i) {
      // A naming context lists its own direct bindings, so each name has a single component.
      const CosNaming::NameComponent& part = some[i].binding_name[0];
      Binding b;
      b.name = part.id.in();
      // An id "rx" with kind "dev" becomes "rx.dev"; with an empty kind it stays "rx", without a
      // trailing dot.
      if (*part.kind.in() != '\0') b.name += std::string(".") + part.kind.in();
      found.push_back(std::move(b));
    }
  };
  take(list.in());
  // The iterator is nil when the first batch held everything. With 2500 names and full batches,
  // list gives 1000, and next_n gives 1000, then 500, then returns false.
  if (!CORBA::is_nil(rest)) {
    CosNaming::BindingList_var more;
    while (rest->next_n(1000, more.out())) take(more.in());
    // The iterator is an object in the naming service and would stay there if it were not
    // destroyed.
    rest->destroy();
  }
  return found;
}

// Components and the nodes that launch them: every CF::Resource, and the
// devices, which are resources too.
bool has_identifier(const std::string& type_id) {
  // Compares the type id exactly, which costs no remote call; an interface derived further from
  // these is not recognised and is listed without an identifier.
  return type_id == CF::Resource::_PD_repoId || type_id == CF::Device::_PD_repoId ||
         type_id == CF::ExecutableDevice::_PD_repoId;
}

// Resolves and asks one binding; a name that vanished meanwhile counts as stale.
void probe(const Session& session, Binding& b, std::chrono::milliseconds limit) {
  // The steps run from cheap to demanding and store each result at once. A component that fails at
  // identifier() therefore still shows its address and the live state found before.
  try {
    b.object = session.naming()->resolve(scaSupport::one_part_name(b.name.c_str()));
    b.facts = reference_facts(b.object);
    b.state = scaSupport::probe_holder(b.object, limit);
    // Stops before the calls below, so a silent object costs no further time limit and an object
    // of another type is not sent an operation it lacks.
    if (b.state != scaSupport::Holder::kLive || !has_identifier(b.facts.type_id)) return;
    // The type id was matched just above, so the unchecked narrow saves a remote type check.
    CF::Resource_var resource = CF::Resource::_unchecked_narrow(b.object);
    CORBA::String_var identifier = resource->identifier();
    b.identifier = identifier.in();
    if (b.facts.type_id == CF::ExecutableDevice::_PD_repoId)
      b.offer = sca::node_properties::query_facts(resource);
  } catch (const CosNaming::NamingContext::NotFound&) {
    b.state = scaSupport::Holder::kGone;
  } catch (const CORBA::Exception&) {
    // Whatever was learnt before the failure stands.
  }
}

// Gathers the names, probes them in parallel and prints one table or one JSON array. Sorting comes
// before the threads start, because they address the elements by index; from then on the vector
// keeps its size and order.
void list(const Session& session, const Options& options) {
  std::vector<Binding> found = bindings(session);
  std::sort(found.begin(), found.end(),
            [](const Binding& a, const Binding& b) { return a.name < b.name; });
  // An object that does not answer holds its asker for the time limit: ask
  // several at once.
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> askers;
  // Starts one thread per name up to the limit: 3 names get 3 threads, 40 names get 16, and an
  // empty list gets none.
  for (std::size_t t = 0; t < std::min<std::size_t>(found.size(), kAskers); ++t)
    askers.emplace_back([&, limit = std::chrono::milliseconds(options.timeout_ms)] {
      // The atomic increment hands each index to one thread only, so no lock is needed for the
      // elements. With 3 names the indices 0, 1 and 2 are probed, and a thread that draws 3 or
      // more ends.
      for (std::size_t i; (i = next++) < found.size();) probe(session, found[i], limit);
    });
  // The results may be read only after this: joining ends all writes to found and makes them
  // visible here.
  for (auto& t : askers) t.join();

  using support::escape_controls;
  if (options.json) {
    Json items = Json::array();
    // Text that was not learnt becomes null, so a reader of the JSON can tell it from a real
    // value.
    const auto text_or_null = [](const std::string& text) {
      return text.empty() ? Json(nullptr) : Json(escape_controls(text));
    };
    for (const auto& b : found)
      items.push_back({{"name", escape_controls(b.name)},
                       {"identifier", text_or_null(b.identifier)},
                       {"interface", escape_controls(b.facts.type_id)},
                       {"host", text_or_null(b.facts.host)},
                       {"port", b.facts.port},
                       {"state", scaSupport::holder_text(b.state)}});
    // items was filled in the order of found, so the same index names the same binding. The "node"
    // member appears only where a query gave an offer.
    for (std::size_t i = 0; i < found.size(); ++i)
      if (const auto& offer = found[i].offer)
        items[i]["node"] = {{"processor", escape_controls(offer->processor)},
                            {"os", escape_controls(offer->os)},
                            {"cores", offer->cores},
                            {"load_average", offer->load_average},
                            {"free_memory", offer->free_memory},
                            {"programs_running", offer->programs_running},
                            {"max_programs", offer->max_programs}};
    print(items.dump() + "\n");
    return;
  }
  // The heading is an ordinary first row, so it is laid out together with the data.
  std::vector<std::vector<std::string>> rows = {
      {"NAME", "IDENTIFIER", "INTERFACE", "ADDRESS", "STATE", "OFFERS"}};
  for (const auto& b : found)
    rows.push_back({escape_controls(b.name),
                    b.identifier.empty() ? "-" : escape_controls(b.identifier),
                    escape_controls(b.facts.type_id),
                    b.facts.host.empty()
                        ? "-"
                        : escape_controls(b.facts.host) + ":" + std::to_string(b.facts.port),
                    scaSupport::holder_text(b.state),
                    b.offer ? escape_controls(sca::node_properties::facts_text(*b.offer)) : ""});
  print(columns(rows));
}

// ---- show and set -----------------------------------------------------------

// A reply beyond the size a GIOP message may have breaks the call with
// MARSHAL or COMM_FAILURE, depending on which side gave up on it; if the
// component still answers a small call, the size was what failed.
bool reply_too_large(CF::Resource_ptr resource, const CORBA::Exception& error) {
  // Other exceptions say nothing about size, so they are turned down without a second call.
  if (CORBA::MARSHAL::_downcast(&error) == nullptr && !sca::connection_broke(error)) return false;
  try {
    // The identifier itself is not used; that the call returns at all is the answer.
    CORBA::String_var identifier = resource->identifier();
    return true;
  } catch (const CORBA::Exception&) {
    return false;
  }
}

// Fetches the component's view for show and set. Failures of session.resolve pass through
// unchanged; only those of the read are reworded here.
ComponentView read(const Session& session, const std::string& name) {
  CF::Resource_var resource = session.resolve(name);
  try {
    return read_component(resource, name, session.profiles());
  } catch (const CORBA::Exception& error) {
    // Asks first whether size was the cause, since the general message below would wrongly say
    // that the component does not answer. The shift by 20 turns bytes into MiB: 8388608 >> 20 is
    // 8.
    if (reply_too_large(resource, error))
      throw Failure(name + " answers, but its reply to query is larger than one message may be "
                           "(chainctl takes up to giopMaxMsgSize " +
                    std::to_string(scaSupport::kMaxMessageBytes >> 20) +
                    " MiB; the component may send less): " + sca::describe(error));
    throw Failure(name + " does not answer: " + sca::describe(error));
  }
}

void show(const Session& session, const Options& options) {
  expect_operands(options, 1, 1, "show NAME");
  const ComponentView view = read(session, options.operands[0]);
  print(options.json ? show_json(view) : show_text(view));
}

// What the component holds after a configure, read back by query: a component
// may round, clamp or keep a value of its own, and the user sees which.
void confirm(CF::Resource_ptr resource, const std::string& name, const Options& options,
             const CF::Properties& sent) {
  CF::Properties held;
  held.length(sent.length());
  // Only the ids are filled in, which limits the query to the properties just set.
  for (CORBA::ULong i = 0; i < sent.length(); ++i) held[i].id = sent[i].id;
  try {
    resource->query(held);
  } catch (const CORBA::Exception& error) {
    throw Failure("set " + name +
                  ": configured, but query after it failed: " + sca::describe(error));
  }
  std::string text;
  for (CORBA::ULong i = 0; i < sent.length(); ++i) {
    // The entry at the same position serves when no id matches. The search does not stop at a
    // match, so if an id occurs twice the later entry wins.
    const CORBA::Any* now = &held[i].value;
    for (CORBA::ULong j = 0; j < held.length(); ++j)  // in whatever order the answer came
      if (std::string(held[j].id.in()) == sent[i].id.in()) now = &held[j].value;
    // Operand 0 is the component's name, so sent[0] belongs to operand 1. From "gain=5" the part
    // before the first '=' is printed, giving a line such as "set rx gain=5: now 4".
    const std::string assignment = options.operands[i + 1];
    text += "set " + support::escape_controls(name) + " " +
            support::escape_controls(assignment.substr(0, assignment.find('='))) + "=" +
            value_text(sent[i].value) + ": now " + value_text(*now) + "\n";
  }
  print(text);
}

// Converts every assignment before calling configure, so a mistake in the last one leaves the
// component unchanged.
void set(const Session& session, const Options& options) {
  if (options.operands.size() < 2) throw Failure("usage: chainctl set NAME PROPERTY=VALUE ...");
  const std::string& name = options.operands[0];
  const ComponentView view = read(session, name);
  CF::Properties props;
  props.length(static_cast<CORBA::ULong>(options.operands.size() - 1));
  for (std::size_t i = 1; i < options.operands.size(); ++i) {
    try {
      // Operands count from 1 here and properties from 0: the first assignment goes to props[0].
      // confirm relies on this same offset.
      props[static_cast<CORBA::ULong>(i - 1)] = setting(view, options.operands[i]);
    } catch (const Failure& error) {
      throw Failure("set " + name + ": " + error.what());
    }
  }
  CF::Resource_var resource = session.resolve(name);
  try {
    resource->configure(props);
  } catch (const CF::PropertySet::InvalidConfiguration& error) {
    throw Failure("set " + name + ": InvalidConfiguration: " + error.msg.in());
  } catch (const CF::PropertySet::PartialConfiguration& error) {
    // Unlike InvalidConfiguration, this exception lists the refused properties; their ids are
    // joined as "a, b". Either way the Failure skips confirm.
    std::string ids;
    for (CORBA::ULong i = 0; i < error.invalidProperties.length(); ++i)
      ids += std::string(i == 0 ? "" : ", ") + error.invalidProperties[i].id.in();
    throw Failure("set " + name + ": the component refused " + ids + " and applied the rest");
  } catch (const CORBA::Exception& error) {
    throw Failure("set " + name + ": configure failed: " + sca::describe(error));
  }
  confirm(resource, name, options, props);
}

// ---- unbind -----------------------------------------------------------------

// Frees a name whose holder is provably gone (killed, its ORB no longer
// listening); a live or silent holder may still count on its name.
void unbind(const Session& session, const Options& options) {
  // Looks the name up, probes its holder and unbinds only if the probe found it neither live nor
  // silent. Each refusal names the holder's address, so the user can look there.
  expect_operands(options, 1, 1, "unbind NAME");
  const std::string& name = options.operands[0];
  const std::string shown = support::escape_controls(name);
  CORBA::Object_var holder;
  try {
    holder = scaSupport::bound_object(session.naming(), name.c_str());
  } catch (const CORBA::Exception& error) {
    throw Failure("unbind " + shown + ": " + sca::describe(error));
  }
  // A nil reference means an unused name. It is sorted out before the probe, which needs a holder
  // to ask.
  if (CORBA::is_nil(holder))
    throw Failure("unbind " + shown + ": nothing is bound under it in the naming service at " +
                  session.naming_address());
  const std::string where = scaSupport::endpoint_text(holder);
  const scaSupport::Holder state =
      scaSupport::probe_holder(holder, std::chrono::milliseconds(options.timeout_ms));
  if (state == scaSupport::Holder::kLive)
    throw Failure("unbind " + shown + ": refused, its holder at " + where +
                  " is live (release it instead)");
  if (state == scaSupport::Holder::kSilent)
    throw Failure("unbind " + shown + ": refused, its holder at " + where +
                  " does not answer but may still run (stopped or busy)");
  try {
    session.naming()->unbind(scaSupport::one_part_name(name.c_str()));
  } catch (const CosNaming::NamingContext::NotFound&) {
    // Gone meanwhile: what was asked for holds.
  } catch (const CORBA::Exception& error) {
    throw Failure("unbind " + shown + ": " + sca::describe(error));
  }
  print("unbound " + shown + " (its holder at " + where + " is gone)\n");
}

// ---- lifecycle and connections ----------------------------------------------

void lifecycle(const Session& session, const Options& options) {
  // The joined string is a temporary that lives until the call returns, so the pointer to its text
  // stays valid throughout.
  expect_operands(options, 1, 1, (options.verb + " NAME").c_str());
  const std::string& name = options.operands[0];
  CF::Resource_var resource = session.resolve(name);
  try {
    // run admits just these three verbs to this function, so exactly one of the calls is made.
    // Success prints nothing.
    if (options.verb == "start") resource->start();
    if (options.verb == "stop") resource->stop();
    if (options.verb == "release") resource->releaseObject();
  } catch (const CF::Resource::StartError& error) {
    // StartError and StopError are CORBA exceptions themselves, so their handlers must precede the
    // general one or the component's own message would be lost.
    throw Failure("start " + name + ": " + error.msg.in());
  } catch (const CF::Resource::StopError& error) {
    throw Failure("stop " + name + ": " + error.msg.in());
  } catch (const CORBA::Exception& error) {
    throw Failure(options.verb + " " + name + ": " + sca::describe(error));
  }
}

// Resolves the component, then asks it for the port. The caller owns the returned reference and
// must hold it in a _var or release it.
CORBA::Object_ptr port_of(const Session& session, const std::pair<std::string, std::string>& end) {
  CF::Resource_var resource = session.resolve(end.first);
  try {
    return resource->getPort(end.second.c_str());
  } catch (const CF::PortSupplier::UnknownPort&) {
    throw Failure(end.first + " has no port " + end.second);
  } catch (const CORBA::Exception& error) {
    throw Failure(end.first + ": getPort " + end.second + " failed: " + sca::describe(error));
  }
}

// Gets a port that can be connected from. Both callers keep the result in a CF::Port_var, which
// releases it; the untyped reference is released here.
CF::Port_ptr uses_port(const Session& session, const std::pair<std::string, std::string>& end) {
  CORBA::Object_var object = port_of(session, end);
  try {
    return sca::narrow<CF::Port>(object, end.first + "." + end.second);
  } catch (const sca::WrongInterface& error) {
    // Typically the user named a provides port, so the hint is added to the interface mismatch.
    throw Failure(std::string(error.what()) + " (not a uses port)");
  }
}

void connect(const Session& session, const Options& options) {
  expect_operands(options, 2, 3, "connect USES_NAME.PORT PROVIDES_NAME.PORT [ID]");
  // Both operands are parsed before any component is contacted, so a malformed one fails without a
  // remote call.
  const auto uses = port_end(options.operands[0]);
  const auto provides = port_end(options.operands[1]);
  // Without an ID operand, "a.out" and "b.in" give the id "a.out->b.in". disconnect needs exactly
  // this text, which is why the closing message prints it.
  const std::string id = options.operands.size() == 3
                             ? options.operands[2]
                             : options.operands[0] + "->" + options.operands[1];
  // Both ports are obtained before connectPort, so an unknown name or port at either end leaves no
  // connection behind.
  CF::Port_var port = uses_port(session, uses);
  CORBA::Object_var target = port_of(session, provides);
  try {
    port->connectPort(target, id.c_str());
  } catch (const CF::Port::InvalidPort& error) {
    throw Failure("connect " + id + ": " + error.msg.in());
  } catch (const CF::Port::OccupiedPort&) {
    throw Failure("connect " + id + ": " + options.operands[0] + " already has a connection " + id);
  } catch (const CORBA::Exception& error) {
    throw Failure("connect " + id + ": " + sca::describe(error));
  }
  print("connected " + support::escape_controls(options.operands[0]) + " to " +
        support::escape_controls(options.operands[1]) + " as " + support::escape_controls(id) +
        "\n");
}

// Takes the id under which the connection was made; there is no default, since the provides end is
// not among the operands. Success prints nothing.
void disconnect(const Session& session, const Options& options) {
  expect_operands(options, 2, 2, "disconnect USES_NAME.PORT ID");
  const std::string& id = options.operands[1];
  CF::Port_var port = uses_port(session, port_end(options.operands[0]));
  try {
    port->disconnectPort(id.c_str());
  } catch (const CF::Port::InvalidPort& error) {
    throw Failure("disconnect " + id + ": " + error.msg.in());
  } catch (const CORBA::Exception& error) {
    throw Failure("disconnect " + id + ": " + sca::describe(error));
  }
}

}  // namespace

void run(const Options& options) {
  // Sets the limit for the whole process, in milliseconds, before the session exists, so the
  // session's own calls are bounded as well.
  omniORB::setClientCallTimeout(static_cast<CORBA::ULong>(options.timeout_ms));
  const Session session(options);
  const std::string& verb = options.verb;
  // The verb functions return void, so each return merely ends the dispatch; failures leave as
  // exceptions.
  if (verb == "list") return list(session, options);
  if (verb == "show") return show(session, options);
  if (verb == "set") return set(session, options);
  if (verb == "start" || verb == "stop" || verb == "release") return lifecycle(session, options);
  if (verb == "connect") return connect(session, options);
  if (verb == "disconnect") return disconnect(session, options);
  if (verb == "watch") return watch(session, options);
  if (verb == "unbind") return unbind(session, options);
  if (verb == "plot") return port_plot(session, options);
  throw Failure("unknown verb \"" + verb + "\" (chainctl --help lists them)");
}

}  // namespace chainctl
