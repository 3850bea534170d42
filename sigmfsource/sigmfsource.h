#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "framework/resource.h"
#include "framework/standard_interfaces.h"
#include "host/running_condition.h"
#include "recording/sigmf_reader.h"

// The replay source: between start and stop, sends a SigMF recording once,
// packet by packet as it was recorded, bits on "dataOut" and samples on
// "samplesOut". The recording is read whole at start, so a file that cannot
// be read, or breaks the format, is refused by start itself.
class sigmfsource_i : public virtual Resource_impl {
 public:
  static constexpr const char* kName = "sigmfsource";

  sigmfsource_i(const char* uuid, host::RunningCondition* condition);
  ~sigmfsource_i() override;
  sigmfsource_i() = delete;
  sigmfsource_i(const sigmfsource_i&) = delete;
  sigmfsource_i& operator=(const sigmfsource_i&) = delete;

  void initialize() override;
  void releaseObject() override;
  void start() override;
  void stop() override;
  CORBA::Object_ptr getPort(const char* portName) override;
  // The file property here; the port statistics through the table.
  void configure(const CF::Properties& props) override;
  void query(CF::Properties& props) override;

 private:
  void ProcessData(recording::Recording replayed);
  std::string file() const;

  host::RunningCondition* component_running;
  std::mutex control_mutex_;  // one start at a time
  std::atomic<bool> running_{false};
  // The replaying thread is detached; a start waits until the one before has ended.
  std::mutex replay_mutex_;
  std::condition_variable replay_ended_;
  bool replaying_ = false;
  mutable std::mutex file_mutex_;
  std::string file_;
  standardInterfaces_i::realChar_u* dataOut_0;
  standardInterfaces_i::realShort_u* samplesOut_0;
};
