// A component with no ports and two properties: the host and framework layer
// under test, without any signal processing of its own.
#include <omnithread.h>

#include "framework/resource.h"
#include "host/component_main.h"
#include "host/configure_listing.h"
#include "host/port_lookup.h"
#include "host/trace.h"

namespace {

// Runs a component that traces the calls it receives and keeps two property values, with no signal
// work. The one descriptor table serves both the help text and the bindings made in the
// constructor, so its entries and the bound members must stay in step. A configure() call goes
// through properties_ to those members, while releaseObject() signals the running condition handed
// in at construction.
constexpr sca::PropertyDescriptor kProperties[] = {
    {"DCE:0d7e5a38-5f1c-4a0e-9c3b-6a1f2b9c0001", "gain", 1, -32768, 32767, "", "any short"},
    {"DCE:0d7e5a38-5f1c-4a0e-9c3b-6a1f2b9c0002", "taps", 4, 0, 64, "", "0 to 64"},
};

class hostprobe_i : public virtual Resource_impl {
 public:
  static constexpr const char* kName = "hostprobe";

  hostprobe_i(const char* uuid, host::RunningCondition* condition)
      : Resource_impl(uuid), component_running(condition) {
    properties_.bind(kProperties[0], simple_0_value);
    properties_.bind(kProperties[1], simple_1_value);
    // The thread does not run until start(), which comes last so that the properties are bound
    // before ProcessData() can execute.
    processing_thread = new omni_thread(Run, this, omni_thread::PRIORITY_NORMAL);
    processing_thread->start();
  }

  // Static because omni_thread takes a plain function and a void pointer. A function returning
  // void makes the thread detached: it cannot be joined and its object deletes itself when the
  // function returns, so processing_thread must not be used after that.
  static void Run(void* data) { static_cast<hostprobe_i*>(data)->ProcessData(); }

  void initialize() override { host::trace(kName, "initialize() invoked"); }
  void releaseObject() override {
    host::trace(kName, "releaseObject() invoked");
    component_running->release();
  }
  void start() override { host::trace(kName, "start() invoked"); }
  void stop() override { host::trace(kName, "stop() invoked"); }
  CORBA::Object_ptr getPort(const char* portName) override {
    host::trace(kName, "getPort() invoked with ", portName);
    return host::find_port(portName);
  }
  void configure(const CF::Properties& props) override {
    host::trace(kName, "configure() invoked");
    // Listed before being applied, so the listing appears even if properties_.configure() throws.
    host::list_properties(props);
    properties_.configure(props);
  }

 private:
  void ProcessData() { host::trace(kName, "ProcessData() invoked"); }

  // Borrowed, not owned: it must stay valid for as long as releaseObject() can be called.
  host::RunningCondition* component_running;
  omni_thread* processing_thread;
  sca::PropertyMember simple_0_value;
  sca::PropertyMember simple_1_value;
};

}  // namespace

constexpr host::ComponentHelp kHelp = {
    "hostprobe",
    "A component with no ports and two properties, for the host's tests.\n",
    {},
    kProperties};

int main(int argc, char* argv[]) { return host::run_component<hostprobe_i>(argc, argv, kHelp); }
