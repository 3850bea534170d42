#pragma once

#include <omnithread.h>

#include "resource.h"
#include "running_condition.h"
#include "standard_interfaces.h"

// The sample printer: every sample arriving on "in" becomes one line
// "Symbol <index>: <value>" on standard output, numbered from 0 in each packet
// and written whole in one system call. A packet goes back to the port only
// once its last line is out, so printing paces the senders.
class symdump_i : public virtual Resource_impl {
 public:
  static constexpr const char* kName = "symdump";

  symdump_i(const char* uuid, host::RunningCondition* condition);
  ~symdump_i() override;

  static void Run(void* data);

  void initialize() override;
  void releaseObject() override;
  void start() override;
  void stop() override;
  CORBA::Object_ptr getPort(const char* portName) override;
  void configure(const CF::Properties& props) override;

 private:
  symdump_i();
  symdump_i(const symdump_i&);

  void ProcessData();

  host::RunningCondition* component_running;
  omni_thread* processing_thread;
  standardInterfaces_i::realShort_p* dataIn_0;
};
