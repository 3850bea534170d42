// Packets per second from a bitfeed servant into an in-process sink, beside a
// baseline of plain pushPacket calls of the same packets on a bare uses port.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "bitfeed/bitfeed.h"
#include "bitfeed/frame.h"
#include "framework/orb.h"

namespace {

constexpr int kPacketsPerIteration = 1000;

class CountingSink : public virtual POA_standardInterfaces::realChar {
 public:
  void pushPacket(const PortTypes::CharSequence&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++count_;
    if (count_ >= target_) reached_.notify_one();
  }
  void wait_for_more(long more) {
    std::unique_lock<std::mutex> lock(mutex_);
    target_ = count_ + more;
    reached_.wait(lock, [&] { return count_ >= target_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable reached_;
  long count_ = 0;
  long target_ = 0;
};

struct Setup {
  scaSupport::ORB* orb = new scaSupport::ORB;
  omni_mutex mutex;
  host::RunningCondition condition{&mutex};
  CountingSink* sink = new CountingSink;
  CORBA::Object_var sink_ref;
  bitfeed_i* feed;
  Setup() {
    sink_ref = sink->_this();
    feed = new bitfeed_i("bench", &condition);
    connect_uses(feed->getPort("dataOut"));
  }
  void connect_uses(CORBA::Object_ptr port_object) {
    CF::Port_var port = CF::Port::_narrow(port_object);
    CORBA::release(port_object);
    port->connectPort(sink_ref, "bench-sink");
  }
};

Setup& setup() {
  static Setup* instance = new Setup;
  return *instance;
}

CF::Properties selection(CORBA::Short type_of_output) {
  CF::Properties props;
  props.length(2);
  props[0].id = CORBA::string_dup("DCE:3f6def6c-1395-11de-93ca-000c29aafdf2");
  props[0].value <<= CORBA::Short(0);
  props[1].id = CORBA::string_dup("DCE:edd2992e-3a17-11de-93cb-000c29aafdf2");
  props[1].value <<= type_of_output;
  return props;
}

void BM_Bitfeed(benchmark::State& state) {
  Setup& s = setup();
  const int saved = dup(1);  // keep the listing lines of configure out of the report
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  s.feed->configure(selection(static_cast<CORBA::Short>(state.range(0))));
  dup2(saved, 1);
  close(null);
  close(saved);
  s.feed->start();
  for (auto _ : state) s.sink->wait_for_more(kPacketsPerIteration);
  s.feed->stop();
  state.SetItemsProcessed(state.iterations() * kPacketsPerIteration);
  state.SetLabel(state.range(0) == 1 ? "zero packets (68)" : "bit frames (5060)");
}

void BM_PlainPushPacket(benchmark::State& state) {
  Setup& s = setup();
  static auto* uses = new standardInterfaces_i::realChar_u("baseline");
  static bool connected = false;
  if (!connected) {
    s.connect_uses(uses->getPort("baseline"));
    connected = true;
  }
  const bool zero = state.range(0) == 1;
  PortTypes::CharSequence packet;
  packet.length(zero ? bitfeed::kZeroPacketLength : bitfeed::kFrameLength);
  if (zero)
    bitfeed::fill_zero_packet(packet.get_buffer());
  else
    bitfeed::fill_bit_frame(packet.get_buffer());
  for (auto _ : state) {
    for (int i = 0; i < kPacketsPerIteration; ++i) uses->pushPacket(packet);
  }
  state.SetItemsProcessed(state.iterations() * kPacketsPerIteration);
  state.SetLabel(zero ? "zero packets (68)" : "bit frames (5060)");
}

BENCHMARK(BM_Bitfeed)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainPushPacket)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
