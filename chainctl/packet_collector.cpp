/*
 * Gathers packets that arrive by CORBA calls while another thread waits for them; the mutex guards
 * the list, and the condition variable ends the wait once the wanted number is there.
 */
#include "chainctl/packet_collector.h"

namespace chainctl {

void PacketCollector::pushPacket(const PortTypes::ShortSequence& packet) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (packets_.size() >= wanted_) return;
  // Copied, since the sequence is only lent for the length of the call.
  packets_.emplace_back(packet.get_buffer(), packet.get_buffer() + packet.length());
  if (packets_.size() == wanted_) arrived_.notify_all();
}

std::vector<plot::SamplePacket> PacketCollector::wait(std::chrono::duration<double> limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The test also covers packets that came before the wait began.
  arrived_.wait_for(lock, limit, [this] { return packets_.size() >= wanted_; });
  return packets_;
}

}  // namespace chainctl
