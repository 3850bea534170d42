/*
 * Drives one component through its CORBA Resource reference, either as a child process started
 * here or as an object handed in. For a child, the constructor starts the program and polls the
 * naming service until the child's own object is bound; the control calls then go to that object
 * and turn CORBA exceptions into runtime_error with the usage name. release ends the child in
 * order: releaseObject, wait for exit, kill if needed, then clean up its name. Output lines and
 * notes from release share one bounded list under a mutex.
 */
#include "python/component.h"

#include <unistd.h>

#include <thread>

#include "chainrun/ownership.h"
#include "framework/corba_error.h"
#include "framework/name_holder.h"
#include "framework/narrow.h"
#include "framework/orb.h"
#include "support/kill_and_reap.h"

namespace scachain {

namespace {

// Upper bound of the pause between two looks, so a new binding is noticed within a few
// milliseconds.
constexpr auto kLongestBindingLook = std::chrono::milliseconds(4);

}  // namespace

Component::Component(profiles::ComponentPackage package, const Start& start)
    : package_(std::move(package)), usage_name_(start.usage_name), naming_(start.naming) {
  // Tested before the child is started, so a missing or non-executable program gives an error that
  // names it.
  if (access(start.program.c_str(), X_OK) != 0)
    throw std::runtime_error(usage_name_ + ": no program " + start.program.string());
  const std::vector<std::pair<std::string, std::string>> environment = {
      {"ORBInitRef", "NameService=" + start.naming},
      {"SCA_DEBUG_LEVEL", std::to_string(start.debug_level)}};
  // Both callbacks hold this, so the Component must stay at its address while the child can still
  // deliver output.
  const auto keep = [this](const std::string& line) { keep_line(line); };
  process_ = std::make_unique<support::Child>(
      start.program.string(), std::vector<std::string>{start.identifier, start.usage_name},
      environment, keep, keep);
  wait_for_binding(start);
}

// Without a process there is nothing to end: release returns true at once, exit_status is empty
// and pid is -1. The reference is duplicated, so the caller keeps and releases its own.
Component::Component(profiles::ComponentPackage package, std::string usage_name,
                     CF::Resource_ptr resource)
    : package_(std::move(package)),
      usage_name_(std::move(usage_name)),
      resource_(CF::Resource::_duplicate(resource)) {}

Component::~Component() {
  // After an explicit release this returns at once; otherwise the child gets two seconds to exit
  // before it is killed.
  if (process_) release(std::chrono::milliseconds(2000));
}

void Component::keep_line(const std::string& line) {
  std::lock_guard<std::mutex> lock(lines_mutex_);
  lines_.push_back(line);
  // The oldest line goes first, so the list keeps the latest kKeptLines lines.
  if (lines_.size() > kKeptLines) lines_.pop_front();
}

std::vector<std::string> Component::output_lines() const {
  std::lock_guard<std::mutex> lock(lines_mutex_);
  return {lines_.begin(), lines_.end()};
}

// Only an object our own child serves counts: until it has bound, the name may
// still hold a stale binding, or another program may hold it.
void Component::wait_for_binding(const Start& start) {
  const auto deadline = std::chrono::steady_clock::now() + start.bind_limit;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    try {
      CORBA::Object_var object = scaSupport::ORB::orb->string_to_object(naming_.c_str());
      CosNaming::NamingContext_var context =
          sca::narrow<CosNaming::NamingContext>(object, "the naming service at " + naming_);
      CORBA::Object_var bound = scaSupport::bound_object(context, usage_name_.c_str());
      // A binding served by another process is treated like none at all, and the loop keeps
      // looking.
      if (!CORBA::is_nil(bound) && chainrun::served_by(bound, process_->pid())) {
        resource_ = sca::narrow<CF::Resource>(bound, "the object " + usage_name_ + " bound");
        return;
      }
    } catch (const CORBA::Exception& error) {
      fail("cannot reach the naming service at " + naming_, error);
    }
    // The exit is checked before the deadline, so a child that died is reported with its status
    // and last output line rather than as a timeout. A limit of zero makes this a poll.
    if (const auto status = process_->wait_exit(std::chrono::milliseconds(0))) {
      std::string why =
          usage_name_ + ": exited with status " + std::to_string(*status) + " before binding";
      const auto lines = output_lines();
      if (!lines.empty()) why += ": " + lines.back();
      throw std::runtime_error(why);
    }
    // The deadline comes after a look at the binding, so even a limit of zero gives the child one
    // look.
    if (std::chrono::steady_clock::now() >= deadline)
      throw std::runtime_error(usage_name_ + ": not bound in the naming service within " +
                               std::to_string(start.bind_limit.count()) + " ms");
    std::this_thread::sleep_for(pause);
    // Pauses run 1, 2, 4, 4 ms and so on: quick at first, then steady.
    pause = std::min(pause * 2, kLongestBindingLook);
  }
}

// Does not return: callers rely on the throw to leave their catch blocks.
void Component::fail(const std::string& what, const CORBA::Exception& error) const {
  throw std::runtime_error(usage_name_ + ": " + what + ": " + sca::describe(error));
}

void Component::initialize() {
  try {
    resource_->initialize();
  } catch (const CORBA::Exception& error) {
    fail("initialize failed", error);
  }
}

void Component::configure(const std::vector<profiles::PropertyValue>& values) {
  CF::Properties props;
  props.length(static_cast<CORBA::ULong>(values.size()));
  for (CORBA::ULong i = 0; i < values.size(); ++i) {
    // The CORBA string member takes ownership of the char pointer assigned to it, so it needs a
    // copy of its own.
    props[i].id = CORBA::string_dup(values[i].id.c_str());
    // The C++ type decides the type stored in the Any, so the cast is what makes this a CORBA
    // short.
    props[i].value <<= static_cast<CORBA::Short>(values[i].value);
  }
  try {
    // InvalidConfiguration is caught ahead of its base CORBA::Exception, since the general handler
    // would lose the component's own message.
    resource_->configure(props);
  } catch (const CF::PropertySet::InvalidConfiguration& error) {
    throw std::runtime_error(usage_name_ + ": configure refused: " + error.msg.in());
  } catch (const CORBA::Exception& error) {
    fail("configure failed", error);
  }
}

CF::Properties Component::query(const std::vector<std::string>& ids) {
  CF::Properties props;
  props.length(static_cast<CORBA::ULong>(ids.size()));
  // Just the ids are filled in; the values stay empty Anys until the component sets them in the
  // same sequence.
  for (CORBA::ULong i = 0; i < ids.size(); ++i) props[i].id = CORBA::string_dup(ids[i].c_str());
  try {
    resource_->query(props);
  } catch (const CF::UnknownProperties& error) {
    // Collects the refused ids in one message, as in "a, b".
    std::string unknown;
    for (CORBA::ULong i = 0; i < error.invalidProperties.length(); ++i)
      unknown += std::string(i == 0 ? "" : ", ") + error.invalidProperties[i].id.in();
    throw std::runtime_error(usage_name_ + ": unknown properties: " + unknown);
  } catch (const CORBA::Exception& error) {
    fail("query failed", error);
  }
  return props;
}

void Component::start() {
  try {
    resource_->start();
    // Set after the call returns, so a failed start leaves the flag as it was; stop does the same.
    started_ = true;
  } catch (const CORBA::Exception& error) {
    fail("start failed", error);
  }
}

void Component::stop() {
  try {
    resource_->stop();
    started_ = false;
  } catch (const CORBA::Exception& error) {
    fail("stop failed", error);
  }
}

bool Component::release(std::chrono::milliseconds exit_limit) {
  if (released_ || !process_) return true;
  // Set before any work, so a later call, including the destructor's, does not repeat it. Such a
  // call returns true even if the first one returned false.
  released_ = true;
  bool clean = true;
  // A child that has already exited cannot answer releaseObject, so just its status is collected.
  if (process_->running()) {
    try {
      resource_->releaseObject();
    } catch (const CORBA::Exception& error) {
      // Noted rather than thrown: the wait, the kill and the removal of the binding still have to
      // follow, and the destructor may be the caller.
      keep_line("releaseObject failed: " + sca::describe(error));
      clean = false;
    }
  }
  const auto status = process_->wait_exit(exit_limit);
  if (!status) {
    keep_line("still running " + std::to_string(exit_limit.count()) +
              " ms after releaseObject; killed");
    // Killed and reaped before the binding is looked at, so the child can no longer change it.
    support::kill_and_reap(*process_);
    clean = false;
  } else if (*status != 0) {
    // A nonzero status makes the release unclean even when releaseObject succeeded.
    clean = false;
  }
  remove_left_binding();
  return clean;
}

// A program that did not get to unbind (killed, crashed) leaves its name
// behind: it goes, but only while it is still the binding our program made.
void Component::remove_left_binding() {
  // Failures become kept lines and do not change the result of release. NotFound passes silently,
  // because a name that is already gone needs no removal.
  try {
    CORBA::Object_var object = scaSupport::ORB::orb->string_to_object(naming_.c_str());
    CosNaming::NamingContext_var context =
        sca::narrow<CosNaming::NamingContext>(object, "the naming service at " + naming_);
    CORBA::Object_var left = scaSupport::bound_object(context, usage_name_.c_str());
    // The name may have been bound again by another program; a binding that is not equivalent to
    // our own reference stays.
    if (CORBA::is_nil(left) || !left->_is_equivalent(resource_.in())) return;
    context->unbind(scaSupport::one_part_name(usage_name_.c_str()));
    keep_line("removed the binding it left behind");
  } catch (const CosNaming::NamingContext::NotFound&) {
  } catch (const CORBA::Exception& error) {
    keep_line("cannot check its binding: " + sca::describe(error));
  } catch (const sca::WrongInterface& error) {
    keep_line(std::string("cannot check its binding: ") + error.what());
  }
}

std::optional<int> Component::exit_status() {
  if (!process_) return std::nullopt;
  // The zero limit makes this a poll: empty while the child runs, its status once it has exited.
  return process_->wait_exit(std::chrono::milliseconds(0));
}

int Component::pid() const { return process_ ? static_cast<int>(process_->pid()) : -1; }

}  // namespace scachain
