#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "framework/resource.h"
#include "framework/standard_interfaces.h"
#include "host/running_condition.h"

// The ZeroMQ bit source: between start and stop, subscribes to a publisher of
// bytes (GNU Radio's zeromq pub_sink with item size 1) and sends their lowest
// bits on "dataOut" as bit packets of packet_bits. A new endpoint applies from
// the next start.
class zmqbits_i : public virtual Resource_impl {
 public:
  static constexpr const char* kName = "zmqbits";

  zmqbits_i(const char* uuid, host::RunningCondition* condition);
  ~zmqbits_i() override;
  zmqbits_i() = delete;
  zmqbits_i(const zmqbits_i&) = delete;
  zmqbits_i& operator=(const zmqbits_i&) = delete;

  void initialize() override;
  void releaseObject() override;
  void start() override;
  void stop() override;
  CORBA::Object_ptr getPort(const char* portName) override;
  void configure(const CF::Properties& props) override;

 private:
  struct Subscription;
  // The receiving loop of one start, until stop.
  void ProcessData(Subscription& subscription);
  std::string endpoint() const;
  void stop_receiving();

  host::RunningCondition* component_running;
  std::mutex control_mutex_;  // start, stop and release one at a time
  mutable std::mutex endpoint_mutex_;
  std::string endpoint_;  // guarded by endpoint_mutex_
  std::atomic<bool> receiving_{false};
  std::thread processing_thread;       // the latest start's, joined by stop
  sca::PropertyMember simple_0_value;  // packet_bits
  standardInterfaces_i::realChar_u* dataOut_0;
};
