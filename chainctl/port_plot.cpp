/*
 * Records a few packets from a running component's port and draws them to a file. port_plot checks
 * the operands, resolves the component and asks it for its samples per bit; tapped_packets then
 * connects a local PacketCollector to the port, waits, and disconnects before the drawing starts.
 * A CORBA error while the properties are read is tolerated, but one in getting or connecting the
 * port ends the verb with a Failure.
 */
#include "chainctl/port_plot.h"

#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "chainctl/any_value.h"
#include "chainctl/component_view.h"
#include "chainctl/packet_collector.h"
#include "chainctl/port_end.h"
#include "framework/corba_error.h"
#include "framework/narrow.h"
#include "framework/servant_ownership.h"
#include "plot/static_plot.h"
#include "support/escape.h"

namespace chainctl {

namespace {

// The samples per bit the component is set to, when it says (its PRF names
// the property interpol_fac); 0 leaves the bit period to the packets' lengths.
int configured_samples_per_bit(const Session& session, CF::Resource_ptr component,
                               const std::string& name) {
  try {
    const ComponentView view = read_component(component, name, session.profiles());
    for (const PropertyView& property : view.properties) {
      double value = 0;
      // Matched by name() and not by id, so the PRF decides which property this is. A value that
      // value_number does not accept is passed over and the search goes on.
      if (property.name() == "interpol_fac" && value_number(property.value, value))
        return static_cast<int>(value);
    }
  } catch (const CORBA::Exception&) {
    // The packets' lengths still tell frames and zero packets.
  }
  return 0;
}

// The collector connected to the uses port for as long as this lives.
class Tap {
 public:
  // The reference is duplicated because port_ releases its own when the Tap ends. The process id
  // keeps the connections of two chainctl runs on one machine apart: process 4711 uses
  // "chainctl-plot-4711". If connectPort throws, the constructor does not finish, so the
  // destructor does not run and no disconnect is sent.
  Tap(CF::Port_ptr port, CORBA::Object_ptr collector, const std::string& where)
      : port_(CF::Port::_duplicate(port)), id_("chainctl-plot-" + std::to_string(::getpid())) {
    try {
      port_->connectPort(collector, id_.c_str());
    } catch (const CF::Port::InvalidPort& error) {
      throw Failure("plot: cannot tap " + where + ": " + error.msg.in());
    } catch (const CF::Port::OccupiedPort&) {
      throw Failure("plot: cannot tap " + where + ": it already has a connection " + id_);
    } catch (const CORBA::Exception& error) {
      throw Failure("plot: cannot tap " + where + ": " + sca::describe(error));
    }
  }
  ~Tap() {
    // A CORBA exception that left the destructor would end the program, so it stops here.
    try {
      port_->disconnectPort(id_.c_str());
    } catch (const CORBA::Exception&) {
      // The component is gone or dropped the connection itself.
    }
  }
  Tap(const Tap&) = delete;
  Tap& operator=(const Tap&) = delete;

 private:
  CF::Port_var port_;
  std::string id_;
};

std::vector<plot::SamplePacket> tapped_packets(CF::Resource_ptr component, const std::string& name,
                                               const std::string& port_name,
                                               const Options& options) {
  // The escaped form is for messages only; getPort needs the port name as it was given.
  const std::string where = support::escape_controls(name + "." + port_name);
  CF::Port_var port;
  try {
    CORBA::Object_var object = component->getPort(port_name.c_str());
    port = sca::narrow<CF::Port>(object, where);
  } catch (const CF::PortSupplier::UnknownPort&) {
    throw Failure("plot: " + support::escape_controls(name) + " has no port " +
                  support::escape_controls(port_name));
  } catch (const sca::WrongInterface&) {
    throw Failure("plot: " + where + " is not a uses port (getPort gives no CF::Port)");
  } catch (const CORBA::Exception& error) {
    throw Failure("plot: getPort " + where + " failed: " + sca::describe(error));
  }
  // Declared before the Tap so that it is destroyed after it: the port is disconnected while the
  // collector can still take a call.
  const sca::ActivatedServant<PacketCollector> collector(
      new PacketCollector(static_cast<std::size_t>(options.plot_packets)));
  CORBA::Object_var reference = collector.reference();
  std::vector<plot::SamplePacket> packets;
  {
    // The inner block ends the tap as soon as the wait is over, so the component does not go on
    // sending while the packets are checked and drawn.
    const Tap tap(port, reference, where);
    packets = collector->wait(std::chrono::duration<double>(options.plot_wait_seconds));
  }
  // Fewer packets than asked for are still drawn; only none at all is a failure.
  if (packets.empty()) {
    char limit[32];
    std::snprintf(limit, sizeof limit, "%g", options.plot_wait_seconds);
    throw Failure("plot: no packet came from " + where + " within " + limit +
                  " s (is the chain started, and is it a sample output port?)");
  }
  return packets;
}

}  // namespace

void port_plot(const Session& session, const Options& options) {
  if (options.operands.size() != 2)
    throw Failure("usage: chainctl plot NAME.PORT FILE.svg|FILE.png");
  const auto [name, port_name] = port_end(options.operands[0]);
  const std::filesystem::path file = options.operands[1];
  // An empty answer means the file's ending is not one that can be drawn. Asking now refuses it
  // before the component is contacted or any time is spent waiting.
  if (plot::plot_terminal(file).empty())
    throw Failure("plot: " + support::escape_controls(file.string()) + " must end in .svg or .png");
  CF::Resource_var component = session.resolve(name);
  // Read before the tap is made, so the property query does not take from the time allowed for
  // packets.
  const int per_bit = configured_samples_per_bit(session, component, name);
  const std::vector<plot::SamplePacket> packets =
      tapped_packets(component, name, port_name, options);
  try {
    plot::draw_plot(file, packets, per_bit, name + "." + port_name, 0,
                    plot::PlotPanels{options.plot_waterfall});
  } catch (const std::runtime_error& error) {
    throw Failure("plot " + support::escape_controls(file.string()) + ": " + error.what());
  }
  std::printf("plot of %zu packet%s from %s in %s\n", packets.size(),
              packets.size() == 1 ? "" : "s",
              support::escape_controls(name + "." + port_name).c_str(),
              support::escape_controls(file.string()).c_str());
  std::fflush(stdout);
}

}  // namespace chainctl
