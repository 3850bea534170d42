/*
 * Runs the live scope on three threads that share one mutex and one condition variable. The watch
 * thread polls the chain, the analysis thread turns store snapshots into JSON text for the eye and
 * the spectrum, and the view thread joins the newest snapshot, the chain's state and that text
 * under a rising version number. A page request waits in next_view for a version above the one it
 * has, then adds a waveform cut to its own window. finish() sets the stop flag, wakes the sleepers
 * and joins the threads before it frees what they use.
 */
#include "chainscope/scope.h"

#include <chrono>
#include <cstdlib>

#include "profiles/profile_search.h"
#include "support/line_output.h"
#include "waveform/assembly_facts.h"

namespace chainscope {

namespace {

using namespace std::chrono_literals;

constexpr auto kWatchPeriod = 250ms;    // query of every component
constexpr auto kViewPeriod = 50ms;      // views for the page: 20 a second
constexpr auto kAnalysisPeriod = 50ms;  // eye and spectrum, when packets are new
constexpr auto kLongestWait = 500ms;    // a stream waits at most this for a new view
constexpr std::size_t kSampleBudget = std::size_t{1} << 21;

template <class Duration>
void sleep_unless_stopping(std::mutex& mutex, std::condition_variable& changed,
                           const bool& stopping, Duration period) {
  std::unique_lock<std::mutex> lock(mutex);
  // view_loop notifies the same condition at each new view, so without the predicate the other
  // loops would wake far ahead of their period. The predicate is also tested before the first
  // wait, so a stop set earlier is not missed.
  changed.wait_for(lock, period, [&] { return stopping; });
}

}  // namespace

Scope::Scope(const Options& options)
    : options_(options),
      assembly_(profiles::load_assembly(
          profiles::ProfileSearch::standard(
              profiles::DomainRoots::standard(std::getenv(profiles::kDomainVariable), {}),
              std::getenv(profiles::kProfilePathVariable), options.profile_folders)
              .find_waveform(options.sad))),
      store_(std::make_shared<PacketStore>(
          options.samples_per_bit.value_or(waveform::samples_per_bit(assembly_)), kSampleBudget)),
      views_(options.rate) {
  ChainWatch::Settings settings;
  settings.naming = options.naming.value_or("");
  settings.tap_component = options.tap_component;
  settings.tap_port = options.tap_port;
  settings.samples_per_bit = options.samples_per_bit;
  watch_ = std::make_unique<ChainWatch>(assembly_, settings, store_);

  PageServer::Handlers handlers;
  handlers.next_view = [this](std::uint64_t& version, std::size_t bits) {
    return next_view(version, bits);
  };
  handlers.configure = [this](const std::string& component, const std::string& property,
                              const std::string& value) {
    const auto outcome = watch_->configure(component, property, value);
    return PageServer::Reply{outcome.ok, outcome.message};
  };
  handlers.set_view = [this](const std::string& name, const std::string& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The change is made on a copy, so a refused value leaves settings_ as it was.
    ViewSettings settings = settings_;
    if (const auto refused = set_view_setting(settings, name, value))
      return PageServer::Reply{false, *refused};
    settings_ = settings;
    return PageServer::Reply{true, name + " = " + value};
  };
  handlers.start = [this] {
    const auto outcome = watch_->start();
    return PageServer::Reply{outcome.ok, outcome.message};
  };
  handlers.stop = [this] {
    const auto outcome = watch_->stop();
    return PageServer::Reply{outcome.ok, outcome.message};
  };
  server_ = std::make_unique<PageServer>(options.listen_host, options.listen_port, handlers);
  // The threads start last because their loops use watch_, store_ and views_ at once.
  watch_thread_ = std::thread([this] { watch_loop(); });
  analysis_thread_ = std::thread([this] { analysis_loop(); });
  view_thread_ = std::thread([this] { view_loop(); });
}

Scope::~Scope() { finish(); }

void Scope::finish() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // finish() runs from run() and again from the destructor. The second call must return here,
    // since server_ is already null.
    if (stopping_ && !watch_thread_.joinable()) return;
    stopping_ = true;
  }
  changed_.notify_all();
  server_->stop();
  for (std::thread* thread : {&watch_thread_, &analysis_thread_, &view_thread_})
    if (thread->joinable()) thread->join();
  // The handlers call watch_, so the server goes first; the loops that call it have been joined by
  // now.
  server_.reset();
  watch_.reset();  // disconnects the tap
}

void Scope::run(const std::atomic<int>& stop_signal) {
  while (stop_signal == 0) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // Nothing notifies changed_ when stop_signal is set, so it is looked at again after at most
      // 100 ms.
      if (changed_.wait_for(lock, 100ms, [this] { return stopping_; })) break;
    }
  }
  finish();
}

// Standard error hears of every change of the tap's state, once: why there is no
// signal (and that the scope keeps trying), and when the signal comes.
void Scope::say_tap_changes(std::string& said) {
  const auto tap = watch_->tap_status();
  if (tap.state == said) return;
  said = tap.state;
  const std::string where = options_.tap_component + "." + options_.tap_port;
  support::write_error_line("chainscope: " + where + ": " + tap.state +
                            (tap.connected ? "" : "; retrying"));
}

void Scope::watch_loop() {
  std::string said;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
    }
    // The poll runs without the mutex, so a slow component does not block next_view.
    watch_->poll();
    say_tap_changes(said);
    sleep_unless_stopping(mutex_, changed_, stopping_, kWatchPeriod);
  }
}

// The eye and the spectrum take what time they take; the page's views go out
// at their own pace with the latest of them.
void Scope::analysis_loop() {
  for (;;) {
    ViewSettings settings;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      settings = settings_;
    }
    // After construction this thread alone touches views_, so it needs no lock; next_view uses
    // just the static waveform.
    views_.apply(settings);
    views_.update(store_->snapshot());
    std::string text =
        views_.shared().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
      signal_views_ = std::move(text);
    }
    sleep_unless_stopping(mutex_, changed_, stopping_, kAnalysisPeriod);
  }
}

void Scope::view_loop() {
  for (;;) {
    auto snapshot = std::make_shared<PacketStore::Snapshot>(store_->snapshot());
    // With replace, a string that is not valid UTF-8 is patched instead of making dump throw,
    // which would end the process from this thread.
    const std::string chain =
        watch_->state().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
      // The version rises each round even without new packets, so changes of the chain's state
      // reach the page too. The first view is 1, which leaves 0 to mean none yet.
      ++view_.version;
      view_.snapshot = std::move(snapshot);
      // "chain":..., then the signal views' members
      std::string shared = "\"chain\":";
      shared += chain;
      // Size 2 is the bare "{}", which would leave a trailing comma. Otherwise the outer braces
      // are cut: {"eye":1} has 9 characters, and the 7 from index 1 are "eye":1.
      if (signal_views_.size() > 2) {
        shared += ',';
        shared.append(signal_views_, 1, signal_views_.size() - 2);
      }
      view_.shared = std::move(shared);
    }
    changed_.notify_all();
    sleep_unless_stopping(mutex_, changed_, stopping_, kViewPeriod);
  }
}

std::optional<std::string> Scope::next_view(std::uint64_t& version, std::size_t bits) {
  std::shared_ptr<const PacketStore::Snapshot> snapshot;
  std::string shared;
  std::uint64_t newest = 0;
  ViewSettings settings;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // After a time-out the current view goes out again under the same version.
    changed_.wait_for(lock, kLongestWait, [&] { return stopping_ || view_.version > version; });
    if (stopping_) return std::nullopt;
    if (view_.version == 0) return std::string("{}");
    snapshot = view_.snapshot;
    shared = view_.shared;
    newest = view_.version;
    settings = settings_;
  }
  version = newest;
  // This runs outside the mutex, so a wide window delays just its own request; the shared pointer
  // keeps the snapshot alive when view_loop replaces it.
  const nlohmann::json waveform = SignalViews::waveform(*snapshot, bits, options_.rate, settings);
  return "{\"version\":" + std::to_string(newest) + ",\"waveform\":" + waveform.dump() + "," +
         shared + "}";
}

}  // namespace chainscope
