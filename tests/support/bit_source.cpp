// Sends pseudo-random bit packets to a realChar provides port of a running
// component: a data source whose shaped signal has a continuous spectrum.
// usage: bit_source CORBALOC USAGE_NAME PORT PACKETS BITS INTERVAL_MS
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>

#include "framework/corba_error.h"
#include "framework/narrow.h"
#include "support/numbers.h"
#include "tests/support/corba_client.h"

int main(int argc, char* argv[]) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: bit_source CORBALOC USAGE_NAME PORT PACKETS BITS INTERVAL_MS\n");
    return 2;
  }
  const auto packets = support::parse_number<int>(argv[4], 1, 1000000);
  const auto bits = support::parse_number<CORBA::ULong>(argv[5], 1, 1 << 20);
  const auto interval = support::parse_number<int>(argv[6], 0, 60000);
  if (!packets || !bits || !interval) {
    std::fprintf(stderr, "bit_source: PACKETS, BITS and INTERVAL_MS are whole numbers\n");
    return 2;
  }
  try {
    testing_support::test_orb();
    CF::Resource_var component = testing_support::wait_for_resource(argv[1], argv[2]);
    CORBA::Object_var port = component->getPort(argv[3]);
    standardInterfaces::realChar_var sink =
        sca::narrow<standardInterfaces::realChar>(port, std::string(argv[2]) + "." + argv[3]);
    std::mt19937 random(1);  // the same stream every run
    PortTypes::CharSequence packet;
    packet.length(*bits);
    for (int p = 0; p < *packets; ++p) {
      for (CORBA::ULong i = 0; i < *bits; ++i) packet[i] = static_cast<CORBA::Char>(random() & 1);
      sink->pushPacket(packet);
      std::this_thread::sleep_for(std::chrono::milliseconds(*interval));
    }
  } catch (const CORBA::Exception& error) {
    std::fprintf(stderr, "bit_source: %s\n", sca::describe(error).c_str());
    return 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bit_source: %s\n", error.what());
    return 1;
  }
  return 0;
}
