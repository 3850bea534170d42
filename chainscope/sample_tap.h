#pragma once

#include <memory>
#include <string>

#include "chainscope/packet_store.h"
#include "framework/idl/CF.h"
#include "framework/idl/standardInterfaces.h"
#include "framework/servant_ownership.h"

namespace chainscope {

// The scope's provides port: every packet goes into the store, and pushPacket
// returns as soon as it is copied, so the chain never waits for a browser.
class SampleTap : public virtual POA_standardInterfaces::realShort {
 public:
  explicit SampleTap(std::shared_ptr<PacketStore> store) : store_(std::move(store)) {}
  void pushPacket(const PortTypes::ShortSequence& packet) override;

 private:
  std::shared_ptr<PacketStore> store_;
};

// The tap activated and connected to a uses port of a running component;
// disconnected and deactivated again when this goes away.
class TapConnection {
 public:
  // Throws std::runtime_error naming the component, the port and the reason.
  TapConnection(std::shared_ptr<PacketStore> store, CF::Resource_ptr component,
                const std::string& component_name, const std::string& port);
  ~TapConnection();
  TapConnection(const TapConnection&) = delete;
  TapConnection& operator=(const TapConnection&) = delete;

  const std::string& connection_id() const { return id_; }

 private:
  sca::ActivatedServant<SampleTap> tap_;
  CF::Port_var port_;
  std::string id_;
};

}  // namespace chainscope
