#pragma once

#include <omniORB4/CORBA.h>
#include <omniORB4/callDescriptor.h>
#include <omniORB4/callHandle.h>

#include <memory>
#include <utility>

namespace sca {

// The elements of a packet read from a request, as omniORB's own sequence
// types read them: shorts as one block (swapped when the sender's byte order
// differs), chars one by one through the code set conversion.
inline void unmarshal_elements(cdrStream& stream, CORBA::Short* elements, CORBA::ULong count) {
  stream.unmarshalArrayShort(elements, static_cast<int>(count));
}
inline void unmarshal_elements(cdrStream& stream, CORBA::Char* elements, CORBA::ULong count) {
  stream.unmarshalArrayChar(elements, static_cast<int>(count));
}

// One remote pushPacket: its packet is read straight into a buffer of the
// port's (storage reused from packet to packet), which the port then takes
// over without copying it again. Port supplies Buffer (a PacketBuffer),
// Element, take_spare() and enqueue_owned(std::unique_ptr<Buffer>).
template <class Port>
class IncomingPacket : public omniCallDescriptor {
 public:
  using Buffer = typename Port::Buffer;
  using Element = typename Port::Element;

  static constexpr const char kOperation[] = "pushPacket";

  explicit IncomingPacket(Port& port)
      : omniCallDescriptor(&IncomingPacket::deliver, kOperation, sizeof kOperation, false, nullptr,
                           0, true),
        port_(port) {}

  ~IncomingPacket() override {
    if (buffer_) port_.return_spare(std::move(buffer_));  // the request failed before delivery
  }

  void unmarshalArguments(cdrStream& stream) override {
    buffer_ = port_.take_spare();
    CORBA::ULong length;
    length <<= stream;
    if (!stream.checkInputOverrun(sizeof(Element), length))
      _CORBA_marshal_sequence_range_check_error(stream);  // throws MARSHAL
    buffer_->resize(length);
    if (length != 0) unmarshal_elements(stream, buffer_->data(), length);
  }

 private:
  static void deliver(omniCallDescriptor* call, omniServant*) {
    auto* self = static_cast<IncomingPacket*>(call);
    self->port_.enqueue_owned(std::move(self->buffer_));
  }

  Port& port_;
  std::unique_ptr<Buffer> buffer_;
};

}  // namespace sca
