#include "framework/private_naming.h"

#include <fcntl.h>
#include <omniORB4/CORBA.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <omniORB4/Naming.hh>
#include <stdexcept>
#include <thread>

#include "framework/orb.h"
#include "support/kill_and_reap.h"
#include "support/loopback.h"
#include "support/paths.h"

namespace sca {

namespace {

using namespace std::chrono_literals;

constexpr int kStartAttempts = 5;
constexpr auto kStartLimit = 5s;
constexpr auto kAnswerTurn = 100ms;
constexpr std::size_t kKeptLines = 64;

}  // namespace

bool naming_answers(const std::string& corbaloc, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto pause = 1ms;
  for (;;) {
    try {
      CORBA::Object_var object = scaSupport::ORB::orb->string_to_object(corbaloc.c_str());
      // A service that takes the connection and never answers holds us up no
      // longer than the limit.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      omniORB::setClientCallTimeout(object,
                                    static_cast<CORBA::ULong>(std::max<long>(left.count(), 1)));
      CosNaming::NamingContext_var context = CosNaming::NamingContext::_narrow(object);
      if (!CORBA::is_nil(context)) return true;
    } catch (const CORBA::Exception&) {
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(pause);
    // Short steps throughout: omniNames comes up within some 10 ms, and each
    // step later is time the caller waits for nothing.
    pause = std::min<std::chrono::milliseconds>(pause * 2, 4ms);
  }
}

namespace {

// omniNames writes its data file and log there as it starts and with every
// binding; a folder without room for one block would let it die unexplained.
constexpr std::size_t kRoomNeeded = 4096;

std::filesystem::path make_data_directory() {
  try {
    return support::make_temp_directory(kPrivateNamingStem);
  } catch (const std::exception& error) {
    throw std::runtime_error(std::string("cannot start the private naming service: ") +
                             error.what());
  }
}

// Writes and removes a block in folder; throws naming the folder and the reason.
void check_room(const std::filesystem::path& folder) {
  const std::filesystem::path probe = folder / "room-probe";
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  int error = fd < 0 ? errno : 0;
  if (fd >= 0) {
    const std::vector<char> block(kRoomNeeded, 0);
    const ssize_t written = ::write(fd, block.data(), block.size());
    if (written < 0)
      error = errno;
    else if (static_cast<std::size_t>(written) < block.size())
      error = ENOSPC;
    if (::close(fd) != 0 && error == 0) error = errno;
    ::unlink(probe.c_str());
  }
  if (error != 0)
    throw std::runtime_error(
        "cannot start the private naming service: cannot write in its "
        "directory " +
        folder.string() + ": " + std::strerror(error));
}

// What omniNames said last on its way out, without its prefix and time stamp
// ("omniNames: (0) 2026-...: Error: cannot create ...").
std::string last_words(const std::vector<std::string>& lines) {
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    const auto error = line->find("Error: ");
    if (error != std::string::npos) return line->substr(error + 7);
  }
  return lines.empty() ? "it wrote nothing" : lines.back();
}

}  // namespace

PrivateNamingService::PrivateNamingService()
    : data_dir_(make_data_directory()), output_(std::make_shared<Output>()) {
  try {
    check_room(data_dir_);
    start_and_wait();
  } catch (...) {
    process_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(data_dir_, ignored);
    throw;
  }
}

void PrivateNamingService::start_and_wait() {
  std::string failure;
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    port_ = support::free_loopback_port();
    corbaloc_ = "corbaloc::127.0.0.1:" + std::to_string(port_) + "/NameService";
    start_process();
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    // Asked in short turns, so that an omniNames that gave up is seen at once.
    while (!naming_answers(corbaloc_, kAnswerTurn)) {
      if (const auto status = process_->wait_exit(std::chrono::milliseconds(0))) {
        process_.reset();  // its output read to the end
        std::lock_guard<std::mutex> lock(output_->mutex);
        failure = "omniNames ended with status " + std::to_string(*status) +
                  " before answering: " + last_words(output_->lines);
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        failure = "omniNames did not answer at " + corbaloc_ + " within 5 s";
        break;
      }
    }
    if (failure.empty()) return;
    process_.reset();  // another program may have taken the port first; try another
  }
  throw std::runtime_error("cannot start the private naming service: " + failure);
}

PrivateNamingService::~PrivateNamingService() {
  process_.reset();  // kills omniNames
  std::error_code ignored;
  std::filesystem::remove_all(data_dir_, ignored);
}

void PrivateNamingService::start_process() {
  const std::string port = std::to_string(port_);
  {
    std::lock_guard<std::mutex> lock(output_->mutex);
    output_->lines.clear();
  }
  // Kept for the message if it ends before answering; a running one says little.
  auto keep = [output = output_](const std::string& line) {
    std::lock_guard<std::mutex> lock(output->mutex);
    if (output->lines.size() < kKeptLines) output->lines.push_back(line);
  };
  process_ = std::make_unique<support::Child>(
      support::find_program("omniNames", "omniorb-nameserver"),
      std::vector<std::string>{"-start", port, "-always", "-datadir", data_dir_.string(),
                               "-ORBendPoint", "giop:tcp:127.0.0.1:" + port},
      std::vector<std::pair<std::string, std::string>>{}, keep, keep);
}

void PrivateNamingService::kill_now() {
  if (!process_) return;
  support::kill_and_reap(*process_);
}

void PrivateNamingService::restart() {
  kill_now();
  process_.reset();
  start_process();
  if (!naming_answers(corbaloc_, 2 * kStartLimit))
    throw std::runtime_error("omniNames did not come back on " + corbaloc_);
}

}  // namespace sca
