#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include "framework/idl/standardInterfaces.h"
#include "plot/static_plot.h"

namespace chainctl {

// A sample provides port that keeps the first packets a uses port sends it
// and lets every later one go, so a fast chain never waits on it.
class PacketCollector : public virtual POA_standardInterfaces::realShort {
 public:
  explicit PacketCollector(std::size_t wanted) : wanted_(wanted) {}
  void pushPacket(const PortTypes::ShortSequence& packet) override;

  // The packets kept once wanted have arrived, or whatever came within limit.
  std::vector<plot::SamplePacket> wait(std::chrono::duration<double> limit);

 private:
  const std::size_t wanted_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<plot::SamplePacket> packets_;
};

}  // namespace chainctl
