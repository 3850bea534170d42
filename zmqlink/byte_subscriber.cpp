/*
 * Holds a SUB socket connected to one endpoint and takes whole messages from it. The constructor
 * checks the endpoint before it makes a socket, and sets the options before connecting because the
 * receive limit applies only to later connections. After that, receive polls for up to the
 * caller's limit and reads without blocking.
 */
#include "zmqlink/byte_subscriber.h"

#include <stdexcept>
#include <zmq.hpp>

#include "zmqlink/endpoint.h"

namespace zmqlink {

struct ByteSubscriber::Socket {
  // Declared before the socket, so it is destroyed after it; ending a context waits for its
  // sockets to close.
  zmq::context_t context{1};
  zmq::socket_t socket{context, zmq::socket_type::sub};
};

ByteSubscriber::ByteSubscriber(const std::string& endpoint, int high_water_mark) {
  if (const std::string problem = endpoint_problem(endpoint, EndpointUse::kConnect);
      !problem.empty())
    throw std::invalid_argument(endpoint + " " + problem);
  socket_ = std::make_unique<Socket>();
  zmq::socket_t& s = socket_->socket;
  s.set(zmq::sockopt::rcvhwm, high_water_mark);
  s.set(zmq::sockopt::linger, 0);
  s.set(zmq::sockopt::subscribe, "");
  try {
    s.connect(endpoint);
  } catch (const zmq::error_t& error) {
    throw std::runtime_error("cannot connect to " + endpoint + ": " + error.what());
  }
}

ByteSubscriber::~ByteSubscriber() = default;

bool ByteSubscriber::receive(std::vector<std::uint8_t>& payload, std::chrono::milliseconds limit) {
  zmq::socket_t& s = socket_->socket;
  zmq::pollitem_t item{s.handle(), 0, ZMQ_POLLIN, 0};
  if (zmq::poll(&item, 1, limit) == 0) return false;
  zmq::message_t part;
  // Each part replaces the one before, so only the last remains.
  do {
    if (!s.recv(part, zmq::recv_flags::dontwait)) return false;
  } while (part.more());
  const auto* bytes = static_cast<const std::uint8_t*>(part.data());
  payload.assign(bytes, bytes + part.size());
  return true;
}

}  // namespace zmqlink
