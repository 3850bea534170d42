#include "sigmfsource/sigmfsource.h"

#include <thread>
#include <vector>

#include "framework/corba_error.h"
#include "framework/port_statistics.h"
#include "host/configure_listing.h"
#include "host/port_lookup.h"
#include "host/trace.h"
#include "sigmfsource/help.h"
#include "support/line_output.h"

namespace {

// Why text may not name the recording: a leading dash, a character that is
// not printable. The name part's own rules are the reader's.
std::string file_problem(const std::string& text) {
  if (!text.empty() && text.front() == '-') return "starts with a dash";
  for (const char c : text)
    if (c < 0x20 || c > 0x7e) return "holds a character that is not printable";
  return {};
}

CF::Properties one_property(const char* id, const std::string& text) {
  CF::Properties props(1);
  props.length(1);
  props[0].id = id;
  props[0].value <<= text.c_str();
  return props;
}

}  // namespace

sigmfsource_i::sigmfsource_i(const char* uuid, host::RunningCondition* condition)
    : Resource_impl(uuid), component_running(condition) {
  dataOut_0 = new standardInterfaces_i::realChar_u("dataOut");
  samplesOut_0 = new standardInterfaces_i::realShort_u("samplesOut");
  sca::port_statistics::publish(properties_, dataOut_0, samplesOut_0);
}

// Never runs: the servant lives until the process ends (see the process entry).
sigmfsource_i::~sigmfsource_i() = default;

void sigmfsource_i::initialize() { host::trace(kName, "initialize() invoked"); }

void sigmfsource_i::releaseObject() {
  host::trace(kName, "releaseObject() invoked");
  running_ = false;
  component_running->release();
}

std::string sigmfsource_i::file() const {
  std::lock_guard<std::mutex> lock(file_mutex_);
  return file_;
}

void sigmfsource_i::start() {
  host::trace(kName, "start() invoked");
  std::lock_guard<std::mutex> lock(control_mutex_);
  if (running_) return;
  const std::string name = file();
  if (name.empty())
    throw CF::Resource::StartError(CF::CF_EINVAL,
                                   "no recording: configure the property file first");
  recording::Recording replayed;
  try {
    replayed = recording::read_recording(name);
  } catch (const std::exception& error) {
    throw CF::Resource::StartError(CF::CF_EINVAL, error.what());
  }
  {
    std::unique_lock<std::mutex> replay(replay_mutex_);
    replay_ended_.wait(replay, [this] { return !replaying_; });  // the replay before, stopped
    replaying_ = true;
  }
  running_ = true;
  try {
    std::thread([this, r = std::move(replayed)]() mutable { ProcessData(std::move(r)); }).detach();
  } catch (const std::system_error&) {
    running_ = false;
    std::lock_guard<std::mutex> replay(replay_mutex_);
    replaying_ = false;
    throw CF::Resource::StartError(CF::CF_EAGAIN, "cannot create the replaying thread");
  }
}

void sigmfsource_i::stop() {
  host::trace(kName, "stop() invoked");
  running_ = false;
  std::lock_guard<std::mutex> replay(replay_mutex_);
  replaying_ = false;
  replay_ended_.notify_all();
}

CORBA::Object_ptr sigmfsource_i::getPort(const char* portName) {
  host::trace(kName, "getPort() invoked with ", portName);
  return host::find_port(portName, dataOut_0, samplesOut_0);
}

void sigmfsource_i::configure(const CF::Properties& props) {
  host::trace(kName, "configure() invoked");
  host::list_properties(props);
  CF::Properties others;
  for (CORBA::ULong i = 0; i < props.length(); ++i) {
    if (std::string_view(props[i].id.in()) != sigmfsource::kFileId) {
      others.length(others.length() + 1);
      others[others.length() - 1] = props[i];
      continue;
    }
    const char* text = nullptr;
    if (!(props[i].value >>= text))
      throw CF::PropertySet::InvalidConfiguration("file: the value is not a string", props);
    if (const std::string problem = file_problem(text); !problem.empty())
      throw CF::PropertySet::InvalidConfiguration(("file: the name " + problem).c_str(), props);
    std::lock_guard<std::mutex> lock(file_mutex_);
    file_ = text;
  }
  if (others.length() != 0) properties_.configure(others);
}

void sigmfsource_i::query(CF::Properties& props) {
  if (props.length() == 0) {
    properties_.query(props);
    const CF::Properties file_value = one_property(sigmfsource::kFileId, file());
    props.length(props.length() + 1);
    props[props.length() - 1] = file_value[0];
    return;
  }
  // The table answers the rest, in their places.
  CF::Properties others;
  std::vector<CORBA::ULong> places;
  for (CORBA::ULong i = 0; i < props.length(); ++i) {
    if (std::string_view(props[i].id.in()) == sigmfsource::kFileId) {
      props[i].value <<= file().c_str();
      continue;
    }
    others.length(others.length() + 1);
    others[others.length() - 1] = props[i];
    places.push_back(i);
  }
  if (others.length() == 0) return;
  properties_.query(others);
  for (CORBA::ULong j = 0; j < others.length(); ++j) props[places[j]] = others[j];
}

void sigmfsource_i::ProcessData(recording::Recording replayed) {
  host::trace(kName, "ProcessData() invoked");
  // Each packet as recorded, from storage reused packet to packet, until the
  // end of the recording or a stop.
  try {
    sca::CharPacketBuffer bits;
    sca::ShortPacketBuffer samples;
    for (const recording::RecordedPacket& packet : replayed.packets) {
      if (!running_) break;
      if (replayed.holds_bits()) {
        bits.resize(packet.count);
        std::copy_n(replayed.bits.begin() + static_cast<std::ptrdiff_t>(packet.start), packet.count,
                    bits.data());
        dataOut_0->pushPacket(bits.packet());
      } else {
        samples.resize(packet.count);
        std::copy_n(replayed.samples.begin() + static_cast<std::ptrdiff_t>(packet.start),
                    packet.count, samples.data());
        samplesOut_0->pushPacket(samples.packet());
      }
    }
  } catch (const CORBA::Exception& error) {
    support::write_error_line(std::string(kName) + ": replay stopped: " + sca::describe(error));
  } catch (const std::exception& error) {
    support::write_error_line(std::string(kName) + ": replay stopped: " + error.what());
  }
  running_ = false;
  std::lock_guard<std::mutex> replay(replay_mutex_);
  replaying_ = false;
  replay_ended_.notify_all();
}
