#pragma once

#include <omniORB4/CORBA.h>
#include <omnithread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <omniORB4/Naming.hh>
#include <string>
#include <thread>
#include <vector>

#include "framework/idl/CF.h"
#include "framework/idl/PortTypes.h"
#include "framework/idl/standardInterfaces.h"

namespace testing_support {

using namespace std::chrono_literals;

// The test process's ORB (created on first use, lives until exit).
CORBA::ORB_ptr test_orb();

CosNaming::NamingContext_ptr naming_context(const std::string& corbaloc);

// The object bound under name, or nil when there is none.
CORBA::Object_ptr resolve_name(const std::string& corbaloc, const std::string& name);

// Waits until name is bound and narrows it to a CF::Resource.
CF::Resource_ptr wait_for_resource(const std::string& corbaloc, const std::string& name,
                                   std::chrono::milliseconds limit = 10s);

// CF::DataType with a Short value, and with a Long.
CF::DataType short_property(const char* id, CORBA::Short value);
CF::DataType long_property(const char* id, CORBA::Long value);
CF::Properties properties(std::initializer_list<CF::DataType> elements);

// CF::Properties read back as id -> value.
CORBA::Short short_value(const CF::Properties& props, const char* id);

// Connects a uses port of resource to target under connection id.
void connect(CF::Resource_ptr resource, const char* uses_port, CORBA::Object_ptr target,
             const char* connection_id);

// A servant of the test process that is deactivated when it goes out of scope.
class ActiveServant : public virtual PortableServer::ServantBase {
 public:
  ~ActiveServant() override;
  // Activates the servant in the root POA and returns its reference.
  CORBA::Object_ptr activate();
  // Deactivates it and waits until no call is using it any more.
  void deactivate();

 private:
  PortableServer::ObjectId_var id_;
};

// A provides port in the test process that records every packet it receives.
// delay_per_packet makes it a deliberately slow sink.
template <class Skeleton, class Packet, class Element>
class RecordingSink : public virtual Skeleton, public ActiveServant {
 public:
  explicit RecordingSink(std::chrono::milliseconds delay_per_packet = 0ms)
      : delay_(delay_per_packet) {}
  ~RecordingSink() override { deactivate(); }  // before the members its calls use go

  void pushPacket(const Packet& packet) override {
    if (delay_.count() > 0) std::this_thread::sleep_for(delay_);
    std::vector<Element> copy(packet.get_buffer(), packet.get_buffer() + packet.length());
    std::lock_guard<std::mutex> lock(mutex_);
    packets_.push_back(std::move(copy));
    changed_.notify_all();
  }

  auto packets() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return packets_;
  }
  std::size_t count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return packets_.size();
  }
  bool wait_for(std::size_t n, std::chrono::milliseconds limit = 10s) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return packets_.size() >= n; });
  }

 private:
  std::chrono::milliseconds delay_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::vector<Element>> packets_;
};

using ShortSink =
    RecordingSink<POA_standardInterfaces::realShort, PortTypes::ShortSequence, std::int16_t>;
using CharSink =
    RecordingSink<POA_standardInterfaces::realChar, PortTypes::CharSequence, std::uint8_t>;

PortTypes::CharSequence char_packet(const std::vector<std::uint8_t>& bits);
PortTypes::ShortSequence short_packet(const std::vector<std::int16_t>& samples);

}  // namespace testing_support
