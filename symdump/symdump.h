#pragma once

#include <omnithread.h>

#include "framework/resource.h"
#include "framework/standard_interfaces.h"
#include "host/running_condition.h"

// The sample printer: every sample arriving on "in" becomes one line
// "Symbol <index>: <value>" on standard output, numbered from 0 in each packet
// and written whole in one system call. A packet goes back to the port only
// once its last line is out, so printing paces the senders.
class symdump_i : public virtual Resource_impl {
 public:
  static constexpr const char* kName = "symdump";

  symdump_i(const char* uuid, host::RunningCondition* condition);
  ~symdump_i() override;
  symdump_i() = delete;
  symdump_i(const symdump_i&) = delete;
  symdump_i& operator=(const symdump_i&) = delete;

  static void Run(void* data);

  void initialize() override;
  void releaseObject() override;
  void start() override;
  void stop() override;
  CORBA::Object_ptr getPort(const char* portName) override;
  void configure(const CF::Properties& props) override;

 private:
  void ProcessData();

  host::RunningCondition* component_running;
  omni_thread* processing_thread;
  standardInterfaces_i::realShort_p* dataIn_0;  // the port "in" (sample packets to print)
};
