// Each program's time from releaseObject to its exit (seen the moment it
// ends, not at a poll) and its peak resident memory after a run of frames,
// beside a bare omniORB server fed packets of the same size.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include "bench/processes.h"
#include "bench/rows.h"
#include "bitfeed/frame.h"
#include "framework/narrow.h"
#include "framework/orb.h"
#include "framework/servant_ownership.h"
#include "framework/standard_interfaces.h"

namespace bench {

namespace {

using namespace std::chrono_literals;

// Used twice: as the count a chain must reach before it is stopped, and as the number of packets
// sent to the bare server, so that both memory figures follow a similar load.
constexpr long kFramesPerRun = 10;

// Stands in as a second receiver of the feed and ignores the packet's content. The count is atomic
// because the ORB calls pushPacket on its own threads while released_chain polls it.
class CountingSink : public virtual POA_standardInterfaces::realChar {
 public:
  void pushPacket(const PortTypes::CharSequence&) override { ++count; }
  std::atomic<long> count{0};
};

// Asks the component for its uses port by name, narrows it to CF::Port and connects it to the
// target. The _var types release both references on return.
void connect(CF::Resource_ptr from, const char* uses, CORBA::Object_ptr to, const char* id) {
  CORBA::Object_var port_object = from->getPort(uses);
  CF::Port_var port = sca::narrow<CF::Port>(port_object, uses);
  port->connectPort(to, id);
}

CF::Properties unpaced_frames() {
  CF::Properties props;
  props.length(2);
  // The property's id takes ownership of the string and frees it later, hence a duplicate instead
  // of the literal.
  props[0].id = CORBA::string_dup("DCE:3f6def6c-1395-11de-93ca-000c29aafdf2");
  // The explicit type makes the Any hold a CORBA short; a plain 0 would be inserted as another
  // type.
  props[0].value <<= CORBA::Short(0);
  props[1].id = CORBA::string_dup("DCE:edd2992e-3a17-11de-93cb-000c29aafdf2");
  props[1].value <<= CORBA::Short(0);
  return props;
}

// The order is that of the data flow, and released_chain relies on it: index 0 feeds, 1 shapes, 2
// prints. The three-entry arrays in program_rows follow the same order.
const char* const kPrograms[] = {"bitfeed", "wavemold", "symdump"};

// One chain launched by hand: frames until the counter has seen enough, then
// each program released in turn. Release-to-exit per program, in ms.
std::vector<double> released_chain(const Context& context, int run, std::vector<long>& peak_kib) {
  Sink null(Destination::kNull, context.scratch);
  std::vector<Component> chain;
  // Released while the last packets are on their way, they say so; that is expected here.
  for (const char* name : kPrograms)
    chain.push_back(launch(context.naming, name,
                           std::string("mem-") + name + "-" + std::to_string(run),
                           std::string(name) == "symdump" ? null.fd() : -1, false));
  // Waiting starts only after all three are launched, so they start up side by side.
  for (auto& c : chain) wait_bound(context.naming, c);
  sca::ActivatedServant<CountingSink> counter(new CountingSink);
  CORBA::Object_var counter_ref = counter.reference();
  CORBA::Object_var printer_in = chain[2].resource->getPort("in");
  CORBA::Object_var shaper_in = chain[1].resource->getPort("dataIn");
  // The links are made from the printer back to the feed, and the feed is started last, so that
  // its first packet already finds the whole chain connected.
  connect(chain[1].resource, "samplesOut", printer_in, "shaper-printer");
  connect(chain[0].resource, "dataOut", shaper_in, "feed-shaper");
  // The feed's port gets a second connection. The counter therefore counts packets leaving the
  // feed, not samples that reached the printer.
  connect(chain[0].resource, "dataOut", counter_ref, "feed-counter");
  chain[0].resource->configure(unpaced_frames());
  chain[0].resource->start();
  const auto deadline = Clock::now() + 60s;
  // Checked every millisecond, so the feed may send more than ten frames before stop takes effect;
  // the table says "10+ frames" for this reason.
  while (counter->count < kFramesPerRun && Clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  chain[0].resource->stop();
  std::vector<double> release_ms;
  for (std::size_t i = 0; i < chain.size(); ++i) {
    // Taken before the call, so the time releaseObject itself needs is included.
    const auto released = Clock::now();
    chain[i].resource->releaseObject();
    if (!chain[i].process->wait_exit(10s))
      throw std::runtime_error(chain[i].name + " did not exit");
    release_ms.push_back(
        std::chrono::duration<double, std::milli>(Clock::now() - released).count());
    // Read after the exit, when the peak can no longer rise. The caller passes the same vector to
    // each run, so it ends up with the highest value of all runs.
    peak_kib[i] = std::max(peak_kib[i], chain[i].process->peak_resident_kib());
  }
  return release_ms;
}

// Peak memory of a bare omniORB servant after `packets` packets like these.
template <class Traits>
long bare_server_kib(const typename Traits::Packet& packet, const char* type, int packets) {
  // The server prints its object reference as its first line. The output callback stores it from
  // another thread, so both sides take the mutex.
  std::string ior;
  std::mutex mutex;
  support::Child server(
      program("transport_peer").string(), {"bare", type}, {},
      [&](const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex);
        // Keeps the first line only; later output must not replace the reference.
        if (ior.empty()) ior = line;
      },
      [](const std::string&) {});
  // Up to 2000 tries with a pause of 1 ms, so at least two seconds if no line comes.
  for (int i = 0; i < 2000; ++i) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (!ior.empty()) break;
    }
    std::this_thread::sleep_for(1ms);
  }
  CORBA::Object_var object = scaSupport::ORB::orb->string_to_object(ior.c_str());
  typename Traits::Interface::_var_type target =
      sca::narrow<typename Traits::Interface>(object, "the bare server");
  for (int i = 0; i < packets; ++i) target->pushPacket(packet);
  // The server is not asked to shut down, since only its memory is of interest; the wait that
  // follows lets the peak be read after its end.
  server.kill_now(SIGKILL);
  server.wait_exit(10s);
  return server.peak_resident_kib();
}

// 8192 KiB becomes "8.0 MiB".
std::string mebibytes(long kib) { return fixed(static_cast<double>(kib) / 1024, 1) + " MiB"; }

}  // namespace

// Runs the whole chain kRuns times, then each bare server once, and adds two rows per program:
// release time and peak memory.
void program_rows(Table& table, const Context& context) {
  std::vector<std::vector<double>> release_ms(3);
  std::vector<long> peak_kib(3, 0);
  for (int run = 0; run < kRuns; ++run) {
    const auto times = released_chain(context, run, peak_kib);
    // Turns the times round from one list per run to one list per program, so that statistics can
    // be taken for each program.
    for (int i = 0; i < 3; ++i) release_ms[i].push_back(times[i]);
  }
  PortTypes::CharSequence frame;
  // The length comes first, as it allocates the buffer that fill_bit_frame writes into.
  frame.length(bitfeed::kFrameLength);
  bitfeed::fill_bit_frame(frame.get_buffer());
  PortTypes::ShortSequence samples;
  // 40480 shorts of 2 bytes are the 80960 B named in the label below.
  samples.length(40480);
  const long bare_char = bare_server_kib<sca::CharPackets>(frame, "char", kFramesPerRun);
  const long bare_short = bare_server_kib<sca::ShortPackets>(samples, "short", kFramesPerRun);
  // What each program receives: bitfeed nothing (it sends bit frames), wavemold
  // bit frames, symdump sample packets.
  const long bare_of[3] = {bare_char, bare_char, bare_short};
  // Labels for bare_of, entry by entry; the sizes are written out by hand and have to follow the
  // packet lengths above.
  const char* bare_what[3] = {"5060 B bit frames", "5060 B bit frames", "80960 B sample packets"};
  for (int i = 0; i < 3; ++i) {
    // The verdict uses the median over the runs, so a single slow exit does not fail the row.
    const Stats down = collect(release_ms[i]);
    table.add(std::string("release: ") + kPrograms[i] + " releaseObject to exit",
              milliseconds(down), "—", "—", "< 100 ms", verdict(down.median < 100));
  }
  // Only the fixed limit of 16 × 1024 = 16384 KiB decides the verdict; the ratio to the bare
  // server is shown for comparison. Unlike the release time, the figure is the worst run's, not a
  // median.
  for (int i = 0; i < 3; ++i) {
    table.add(std::string("peak resident memory: ") + kPrograms[i] + " after " +
                  std::to_string(kFramesPerRun) + "+ frames",
              mebibytes(peak_kib[i]),
              std::string("bare omniORB server fed ") + bare_what[i] + " " + mebibytes(bare_of[i]),
              fixed(static_cast<double>(peak_kib[i]) / static_cast<double>(bare_of[i]), 2) +
                  "× the bare server",
              "< 16 MiB", verdict(peak_kib[i] < 16 * 1024));
  }
}

}  // namespace bench
