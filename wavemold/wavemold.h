#pragma once

#include <omnithread.h>

#include "framework/resource.h"
#include "framework/standard_interfaces.h"
#include "host/running_condition.h"

// The pulse shaper: bit packets in on "dataIn", one sample packet out on
// "samplesOut" per bit packet, shaped with the four properties (max, min,
// sign, interpol_fac) as the last configure that completed before the packet
// was taken left them, all four from that configure. Shapes from construction
// on, whether or not it has been started.
class wavemold_i : public virtual Resource_impl {
 public:
  static constexpr const char* kName = "wavemold";

  wavemold_i(const char* uuid, host::RunningCondition* condition);
  ~wavemold_i() override;
  wavemold_i() = delete;
  wavemold_i(const wavemold_i&) = delete;
  wavemold_i& operator=(const wavemold_i&) = delete;

  static void Run(void* data);

  void initialize() override;
  void releaseObject() override;
  void start() override;
  void stop() override;
  CORBA::Object_ptr getPort(const char* portName) override;
  void configure(const CF::Properties& props) override;

 private:
  void ProcessData();
  // Shapes one arrived packet into I_out_0 with the values current now; false
  // (and I_out_0 untouched) when the samples would not fit in one message.
  // The caller gives the input back.
  bool shape_packet(const PortTypes::CharSequence& I_in_0, sca::ShortPacketBuffer& I_out_0);

  host::RunningCondition* component_running;
  omni_thread* processing_thread;
  sca::PropertyMember simple_0_value;  // max
  sca::PropertyMember simple_1_value;  // min
  sca::PropertyMember simple_2_value;  // sign
  sca::PropertyMember simple_3_value;  // interpol_fac
  standardInterfaces_i::realChar_p* dataIn_0;
  standardInterfaces_i::realShort_u* dataOut_0;  // the port "samplesOut" (sample packets out)
};
