#pragma once

#include <omnithread.h>

#include "resource.h"
#include "running_condition.h"
#include "standard_interfaces.h"

// The bit-frame generator: between start and stop, sends on "dataOut" either
// bit frames (4992 ones and the 68-bit tail), each followed by a pause of
// `delay` ms, or, while `type_of_output` is 1, zero packets of 68 bits back to
// back. At most one producing thread runs at any time.
class bitfeed_i : public virtual Resource_impl {
 public:
  static constexpr const char* kName = "bitfeed";

  bitfeed_i(const char* uuid, host::RunningCondition* condition);
  ~bitfeed_i() override;

  static void Run(void* data);

  void initialize() override;
  void releaseObject() override;
  void start() override;
  void stop() override;
  CORBA::Object_ptr getPort(const char* portName) override;
  void configure(const CF::Properties& props) override;

 private:
  bitfeed_i();
  bitfeed_i(const bitfeed_i&);

  void ProcessData();
  // True while the calling thread is the latest one started and the run flag is set.
  bool continue_processing();
  // Waits until no earlier producer is still sending; false if this thread is no longer wanted.
  bool claim_production();
  void end_production(bool failed);
  // Waits delay_ms or until stop or a newer start; false when production is to end.
  bool pause(CORBA::Short delay_ms);
  bool is_latest_and_running() const;  // processing_mutex held

  bool thread_started;  // the run flag; under processing_mutex
  omni_mutex processing_mutex;
  omni_condition production_changed;  // stop, start, or a producer ended
  bool producer_active;               // a thread is inside its send loop
  host::RunningCondition* component_running;
  omni_thread* processing_thread;     // the latest thread started
  sca::PropertyValue simple_0_value;  // delay, ms
  sca::PropertyValue simple_1_value;  // type_of_output
  standardInterfaces_i::realChar_u* dataOut_0;
};
