#pragma once

#include <omnithread.h>

#include "bitfeed/run_control.h"
#include "framework/resource.h"
#include "framework/standard_interfaces.h"
#include "host/running_condition.h"

// The bit-frame generator: between start and stop, sends on "dataOut" either
// bit frames (4992 ones and the 68-bit tail), each followed by a pause of
// `delay` ms, or, while `type_of_output` is 1, zero packets of 68 bits back to
// back. At most one producing thread runs at any time.
class bitfeed_i : public virtual Resource_impl {
 public:
  static constexpr const char* kName = "bitfeed";

  bitfeed_i(const char* uuid, host::RunningCondition* condition);
  ~bitfeed_i() override;
  bitfeed_i() = delete;
  bitfeed_i(const bitfeed_i&) = delete;
  bitfeed_i& operator=(const bitfeed_i&) = delete;

  static void Run(void* data);

  void initialize() override;
  void releaseObject() override;
  void start() override;
  void stop() override;
  CORBA::Object_ptr getPort(const char* portName) override;
  void configure(const CF::Properties& props) override;

 private:
  void ProcessData();
  // One packet as the properties select it: a bit frame followed by the pause,
  // or a zero packet. False when production is to end.
  bool send_next(sca::CharPacketBuffer& I_out_0, bitfeed::RunControl::ProducerId self);

  bitfeed::RunControl run_control_;  // the run flag and the one-producer rule
  host::RunningCondition* component_running;
  omni_thread* processing_thread;     // the latest thread started
  sca::PropertyMember simple_0_value;  // delay, ms
  sca::PropertyMember simple_1_value;  // type_of_output
  standardInterfaces_i::realChar_u* dataOut_0;
};
