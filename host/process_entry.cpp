/*
 * Holds the steps that take a component process from start to exit: preparing signals and streams,
 * printing its identity, reporting failures and stopping the ORB. run_component calls
 * prepare_process first, before the ORB or the signal watcher exists. Lost output is counted after
 * the ORB shutdown, so that lines written by the last requests are included, and end_process comes
 * last with the resulting status.
 */
#include "host/process_entry.h"

#include <omniORB4/CORBA.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "framework/corba_error.h"
#include "framework/orb.h"
#include "host/running_condition.h"
#include "support/line_output.h"
#include "support/standard_streams.h"
#include "support/stop_signals.h"

namespace host {

namespace {

constexpr auto kShutdownGrace = std::chrono::milliseconds(1000);

// "/usr/bin/bitfeed" gives "bitfeed"; a name without a slash is returned whole.
std::string program_name(const char* program) {
  std::string name = program;
  const auto slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// Call this only while an exception is being handled: the bare throw rethrows it, and with none it
// would terminate the process. Handlers are tried in order, so TRANSIENT must stay above
// SystemException, and that above Exception.
std::string current_exception_text() {
  try {
    throw;
  } catch (const scaSupport::NamingError& error) {
    return error.what();
  } catch (const omniORB::fatalException& error) {
    // omniORB's own assertion: an ORB fault rather than the caller's, so where it tripped.
    return std::string("omniORB fatal error at ") + error.file() + ":" +
           std::to_string(error.line()) + ": " + error.errmsg();
  } catch (const CORBA::TRANSIENT& error) {
    return sca::describe(error) + ": a CORBA peer could not be reached (is omniNames running?)";
  } catch (const CORBA::SystemException& error) {
    return "CORBA system exception " + sca::describe(error);
  } catch (const CORBA::Exception& error) {
    return "CORBA exception " + sca::describe(error);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace

// With SIGPIPE ignored, writing to a closed pipe or socket fails with an error instead of killing
// the process.
void prepare_process(const char* program) {
  support::ensure_standard_streams();
  ::signal(SIGPIPE, SIG_IGN);
  support::block_stop_signals();
  support::set_output_owner(program_name(program));
}

// The callback keeps the bare pointer, so the condition must not be deleted while a signal can
// still arrive.
void release_on_stop_signals(RunningCondition* component_running) {
  support::watch_stop_signals([component_running](int) { component_running->release(); });
}

int account_for_lost_output(const char* program, int status, StandardOutput output) {
  const std::uint64_t lost = support::lost_output_lines();
  if (lost == 0) return status;
  support::write_error_line(program_name(program) + ": " + std::to_string(lost) +
                            (lost == 1 ? " line" : " lines") +
                            " could not be written to standard output");
  return output == StandardOutput::product ? kExitFailed : status;
}

void print_usage(const char* program) {
  support::write_out_line(std::string(program) + " <id> <usage name> ");
}

void print_identifier(const char* uuid, const char* label) {
  support::write_out_line(std::string("Identifier - ") + uuid + "  Label - " + label);
}

// Must be called from a catch block, because the text comes from the exception in flight.
int report_failure(const char* program, const char* what) {
  support::write_error_line(program_name(program) + ": " + what + ": " + current_exception_text());
  return kExitFailed;
}

// A normal removal matches neither branch and writes nothing.
void report_unbinding(const char* program, const char* label, scaSupport::Unbinding outcome) {
  const std::string where = std::string("\"") + label + "\" in the naming service at " +
                            scaSupport::ORB::naming_address();
  if (outcome == scaSupport::Unbinding::kHeldByAnother) {
    support::write_error_line(program_name(program) + ": release: " + where +
                              " now refers to another object; that binding is left alone");
  } else if (outcome == scaSupport::Unbinding::kNotBound) {
    support::write_error_line(program_name(program) + ": release: " + where +
                              " was no longer bound; nothing to remove");
  }
}

void shut_down_orb() {
  struct Done {
    std::mutex mutex;
    std::condition_variable cv;
    bool finished = false;
  };
  // Shared with the thread below, which may still be inside shutdown when the wait times out and
  // this function returns; a plain local would then be gone.
  auto done = std::make_shared<Done>();
  // shutdown(true) waits for running requests and could block for long, so it gets its own thread
  // and the caller waits at most kShutdownGrace.
  std::thread([done] {
    try {
      scaSupport::ORB::orb->shutdown(true);
    } catch (const CORBA::Exception&) {
      // Already shut down: nothing to wait for.
    }
    std::lock_guard<std::mutex> lock(done->mutex);
    done->finished = true;
    done->cv.notify_all();
  }).detach();
  std::unique_lock<std::mutex> lock(done->mutex);
  // The predicate covers a shutdown that finished before the wait began, as well as spurious
  // wakeups.
  done->cv.wait_for(lock, kShutdownGrace, [&] { return done->finished; });
}

// _exit runs no static destructors or atexit handlers, which threads still running could trip
// over. It does not flush stdio either, so buffered text must be flushed beforehand.
void end_process(int status) { ::_exit(status); }

}  // namespace host
