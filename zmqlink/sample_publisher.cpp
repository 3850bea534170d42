#include "zmqlink/sample_publisher.h"

#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <stdexcept>
#include <string_view>
#include <zmq.hpp>

#include "zmqlink/endpoint.h"

namespace zmqlink {

struct SamplePublisher::Socket {
  zmq::context_t context{1};
  // XPUB: a PUB that also hands out its subscribers' subscriptions, so that
  // the chain can wait for its listeners before it starts.
  zmq::socket_t socket{context, zmq::socket_type::xpub};
};

SamplePublisher::SamplePublisher(const std::string& endpoint, int high_water_mark)
    : endpoint_(endpoint) {
  if (const std::string problem = endpoint_problem(endpoint, EndpointUse::kBind); !problem.empty())
    throw std::invalid_argument(endpoint + " " + problem);
  socket_ = std::make_unique<Socket>();
  zmq::socket_t& s = socket_->socket;
  s.set(zmq::sockopt::sndhwm, high_water_mark);
  // A full subscriber makes the send fail (EAGAIN) instead of losing the
  // message silently, so that every drop is counted.
  s.set(zmq::sockopt::xpub_nodrop, 1);
  s.set(zmq::sockopt::linger, 0);
  s.set(zmq::sockopt::xpub_verbose, 1);  // every subscriber's subscription, not only the first
  try {
    s.bind(endpoint);
  } catch (const zmq::error_t& error) {
    throw std::runtime_error("cannot bind " + endpoint + ": " + error.what());
  }
}

SamplePublisher::~SamplePublisher() {
  socket_.reset();  // its context ends with it: the socket is closed
  // ZeroMQ leaves an ipc:// endpoint's socket file behind when the context
  // ends; the file is ours (bound above), so it goes, and only if it is still
  // a socket.
  constexpr std::string_view kIpc = "ipc://";
  if (!endpoint_.starts_with(kIpc)) return;
  const std::string path = endpoint_.substr(kIpc.size());
  struct stat status {};
  if (::lstat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode)) ::unlink(path.c_str());
}

bool SamplePublisher::look_for_subscribers(int count) {
  std::lock_guard<std::mutex> lock(send_mutex_);
  zmq::socket_t& s = socket_->socket;
  zmq::pollitem_t item{s.handle(), 0, ZMQ_POLLIN, 0};
  if (subscribers_ < count) zmq::poll(&item, 1, std::chrono::milliseconds(50));
  zmq::message_t message;
  // A subscription message is 1 (subscribe) or 0 (unsubscribe), then the topic.
  while (s.recv(message, zmq::recv_flags::dontwait)) {
    if (message.size() == 0) continue;
    subscribers_ += static_cast<const std::uint8_t*>(message.data())[0] == 1 ? 1 : -1;
  }
  return subscribers_ >= count;
}

bool SamplePublisher::publish(std::span<const std::int16_t> samples) {
  std::lock_guard<std::mutex> lock(send_mutex_);
  const std::int16_t* wire = samples.data();
  if constexpr (std::endian::native == std::endian::big) {
    swapped_.resize(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i)
      swapped_[i] =
          static_cast<std::int16_t>(__builtin_bswap16(static_cast<std::uint16_t>(samples[i])));
    wire = swapped_.data();
  }
  const auto sent = socket_->socket.send(zmq::const_buffer(wire, samples.size_bytes()),
                                         zmq::send_flags::dontwait);
  if (!sent) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  published_.fetch_add(1, std::memory_order_relaxed);
  return true;
}

}  // namespace zmqlink
