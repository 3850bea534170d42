#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "chainscope/chain_watch.h"
#include "chainscope/options.h"
#include "chainscope/packet_store.h"
#include "chainscope/page_server.h"
#include "chainscope/signal_views.h"
#include "chainscope/view_settings.h"
#include "profiles/domain_profiles.h"

namespace chainscope {

// The live scope: the tap's store, the chain watch, the views and the page,
// each on a thread of its own, so that neither a slow browser nor a slow
// component holds up anything else. Needs the process's ORB.
class Scope {
 public:
  // Reads the waveform and binds the page's address; throws std::runtime_error
  // (or profiles::ProfileError) naming what failed.
  explicit Scope(const Options& options);
  ~Scope();  // disconnects the tap; the chain runs on
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

  std::string url() const { return server_->url(); }

  // Serves until stop_signal is set.
  void run(const std::atomic<int>& stop_signal);

 private:
  struct View {
    std::uint64_t version = 0;
    std::shared_ptr<const PacketStore::Snapshot> snapshot;
    std::string shared;  // the JSON members every browser gets, without braces
  };

  void watch_loop();
  void say_tap_changes(std::string& said);
  void analysis_loop();
  void view_loop();
  std::optional<std::string> next_view(std::uint64_t& version, std::size_t bits);
  void finish();

  const Options options_;
  const profiles::Assembly assembly_;
  std::shared_ptr<PacketStore> store_;
  std::unique_ptr<ChainWatch> watch_;
  SignalViews views_;

  std::mutex mutex_;  // guards view_, signal_views_, settings_ and stopping_
  std::condition_variable changed_;
  View view_;
  std::string signal_views_ = "{}";  // the latest eye and spectrum, as JSON
  ViewSettings settings_;            // the instrument's, as the pages set them
  bool stopping_ = false;

  std::unique_ptr<PageServer> server_;
  std::thread watch_thread_, analysis_thread_, view_thread_;
};

}  // namespace chainscope
