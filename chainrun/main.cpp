// chainrun: deploys an SCA waveform from its domain profiles and runs it.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "chainrun/deployment.h"
#include "chainrun/domain_choice.h"
#include "chainrun/domain_listing.h"
#include "chainrun/launch_checks.h"
#include "chainrun/lost_nodes.h"
#include "chainrun/node_placement.h"
#include "chainrun/options.h"
#include "chainrun/output_growth.h"
#include "chainrun/plot.h"
#include "chainrun/printer_outputs.h"
#include "chainrun/recordings.h"
#include "chainrun/run_checks.h"
#include "chainrun/scope_launch.h"
#include "chainrun/waveform_check.h"
#include "chainrun/zmq_tap.h"
#include "framework/orb.h"
#include "framework/private_naming.h"
#include "framework/tool_main.h"
#include "profiles/domain_profiles.h"
#include "profiles/profile_search.h"
#include "support/line_output.h"
#include "support/paths.h"
#include "support/standard_streams.h"
#include "support/stop_signals.h"
#include "waveform/assembly_facts.h"
#include "waveform/facts.h"

namespace {

namespace fs = std::filesystem;
using Placement = std::map<std::string, std::string>;  // instance id -> node
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long one CORBA call of the launcher may take, and the shorter limit once
// the run is being stopped, so that a component that does not answer (stopped
// with SIGSTOP, say) holds the teardown up only briefly.
constexpr CORBA::ULong kCallLimitMs = 10000;
constexpr CORBA::ULong kStoppingCallLimitMs = 2000;
// After a stop signal: how long the destination may refuse the last lines,
// and the limit on the whole teardown.
constexpr auto kOutputGrace = 2s;
constexpr auto kTeardownLimit = 10s;

std::atomic<int> stop_signal{0};

bool stopping() { return stop_signal != 0; }

// The first stop signal ends the run in order; a second one, or a teardown
// that takes longer than kTeardownLimit, ends the launcher at once (its
// components die with it).
void on_stop_signal(int signal_number) {
  const std::string name = support::signal_name(signal_number);
  if (stop_signal.exchange(signal_number) != 0) {
    support::write_error_line("chainrun: " + name + " again: ending at once");
    std::_Exit(128 + signal_number);
  }
  std::thread([signal_number, name] {
    std::this_thread::sleep_for(kTeardownLimit);
    support::write_error_line("chainrun: still not down " + std::to_string(kTeardownLimit.count()) +
                              " s after " + name + ": ending at once");
    std::_Exit(128 + signal_number);
  }).detach();
}

// Before any thread: /dev/null on closed standard descriptors, the stop
// signals taken by a thread of their own, and a closed pipe a write error
// that is reported rather than a silent death.
void prepare_process() {
  support::ensure_standard_streams();
  support::block_stop_signals();
  signal(SIGPIPE, SIG_IGN);
  support::watch_stop_signals(on_stop_signal);
}

// Once the run is being stopped: the last lines and the calls on the
// components get short limits.
void hurry(chainrun::PrinterOutputs& output) {
  output.give_up_after(Clock::now() + kOutputGrace);
  omniORB::setClientCallTimeout(kStoppingCallLimitMs);
}

void show_progress(const chainrun::PrinterOutputs& output, Clock::time_point started,
                   bool final_line) {
  const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
  const double rate = elapsed > 0 ? static_cast<double>(output.samples()) / elapsed : 0;
  std::fprintf(stderr, "\rframes %llu  samples %llu  %.3g samples/s  elapsed %.1f s%s",
               static_cast<unsigned long long>(output.packets_started()),
               static_cast<unsigned long long>(output.samples()), rate, elapsed,
               final_line ? "\n" : "   ");
}

// "1 frame", "2 frames", "0 frames".
std::string counted(std::uint64_t count, const std::string& noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// Longest wait for the printers to finish the packets let in before the end.
constexpr auto kFinishLimit = 30s;

// Runs until the frame limit, the time limit, a signal or a failed output;
// then lets the packets already let into the printers be printed whole.
// Returns a failure text, empty on success, and how long the run went.
std::string run(chainrun::Deployment& deployment, chainrun::PrinterOutputs& output,
                const chainrun::Options& options, bool attached, double& ran_seconds) {
  const auto started = Clock::now();
  // Progress goes to a terminal on standard error, unless the samples go to that terminal too.
  const bool progress = isatty(2) && (options.output.has_value() || !isatty(1));
  auto last_progress = started;
  chainrun::OutputGrowth growth(output.destinations());
  auto last_growth_look = started;
  std::string problem;
  for (;;) {
    if (stopping()) {
      hurry(output);
      break;
    }
    if (!output.failure().empty()) break;
    if (options.frames != 0 && output.limit_reached()) break;
    if (options.seconds > 0 &&
        Clock::now() - started >= std::chrono::duration<double>(options.seconds))
      break;
    if (!attached) {
      if (const std::string ended = deployment.ended_early(); !ended.empty()) {
        problem = ended + " ended during the run";
        break;
      }
      problem = options.restart_lost ? chainrun::keep_the_chain_whole(deployment)
                                     : deployment.lost_node();
      if (!problem.empty()) break;
    }
    if (Clock::now() - last_growth_look > 250ms) {
      const std::string warning =
          growth.look({0, std::chrono::duration<double>(Clock::now() - started).count(),
                       output.whole_packets(), options.frames, options.seconds});
      if (!warning.empty()) support::write_error_line((progress ? "\n" : "") + warning);
      last_growth_look = Clock::now();
    }
    if (progress && Clock::now() - last_progress > 250ms) {
      show_progress(output, started, false);
      last_progress = Clock::now();
    }
    // Woken at once when the last wanted packet is let in; signals and the
    // time limit are looked at in between.
    output.wait_for_limit(20ms);
  }
  deployment.stop();
  const auto finish_limit = stopping() ? std::chrono::seconds(kOutputGrace) : kFinishLimit;
  if (!deployment.finish(finish_limit) && problem.empty() && !stopping() &&
      output.failure().empty())
    problem = "the printers did not finish their packets within " +
              std::to_string(finish_limit.count()) + " s";
  if (progress) show_progress(output, started, true);
  ran_seconds = std::chrono::duration<double>(Clock::now() - started).count();
  if (options.frames != 0 && !output.limit_reached() && problem.empty() && !stopping() &&
      output.failure().empty() && options.seconds == 0) {
    problem = "the printer printed " + std::to_string(output.packets_started()) + " of " +
              counted(options.frames, "frame");
  }
  return problem;
}

// The waveform with its settings applied, the node of each instance (placed,
// instance id -> node), and the files asked for, checked whole before
// anything is launched.
profiles::Assembly checked_assembly(const chainrun::Options& options, Placement& placed) {
  profiles::Assembly assembly =
      profiles::load_assembly(chainrun::waveform_search(options).find_waveform(options.sad),
                              chainrun::domain_roots(options));
  for (const auto& setting : options.settings) profiles::apply_setting(assembly, setting);
  chainrun::check_launchable(assembly, !options.attach);
  placed = chainrun::place_on_nodes(assembly, options.nodes, options.default_node);
  if (options.plot && plot::plot_terminal(*options.plot).empty())
    throw std::invalid_argument("--plot " + options.plot->string() +
                                ": the file must end in .svg or .png");
  if (options.plot) chainrun::check_writable(*options.plot, "the plot");
  if (options.plot_waterfall && !options.plot)
    throw std::invalid_argument("--plot-waterfall draws a panel of --plot: give --plot FILE too");
  chainrun::require_output_for_printers(assembly, options.output);
  if (options.scope) chainrun::printer_input(assembly);  // the scope needs a printer's input
  if (const std::string why = chainrun::why_no_frame_can_arrive(assembly); !why.empty()) {
    if (options.frames != 0) throw std::invalid_argument("--frames cannot be reached: " + why);
    if (options.plot) throw std::invalid_argument("--plot has nothing to draw: " + why);
    support::write_error_line("chainrun: note: " + why);
  }
  return assembly;
}

// How long a naming service that does not answer (being restarted, say) is waited for.
constexpr auto kNamingWait = 5s;

// The corbaloc of the naming service to use: the one given, checked, or a
// private one started here (kept alive by own_naming).
std::string naming_service(const chainrun::Options& options,
                           std::unique_ptr<sca::PrivateNamingService>& own_naming) {
  if (options.naming) {
    // Asked in short turns, so that a stop signal is seen while a service
    // that takes connections and never answers is being waited for; each turn
    // longer than the last, up to a second, for one far away. One being
    // restarted is waited for, and the wait is said.
    const auto began = Clock::now();
    bool waited = false;
    std::chrono::milliseconds turn = 250ms;
    for (; !sca::naming_answers(*options.naming, turn); turn = std::min(2 * turn, 1000ms)) {
      if (stopping()) throw chainrun::Interrupted();
      if (Clock::now() >= began + kNamingWait)
        throw std::runtime_error("no naming service answers at " + *options.naming + " within " +
                                 std::to_string(kNamingWait.count()) + " s");
      if (!waited)
        support::write_error_line("chainrun: waiting up to " + std::to_string(kNamingWait.count()) +
                                  " s for the naming service at " + *options.naming);
      waited = true;
      std::this_thread::sleep_for(100ms);
    }
    if (waited) {
      char after[32];
      std::snprintf(after, sizeof after, "%.1f",
                    std::chrono::duration<double>(Clock::now() - began).count());
      support::write_error_line("chainrun: the naming service at " + *options.naming +
                                " answers after " + after + " s");
    }
    return *options.naming;
  }
  own_naming = std::make_unique<sca::PrivateNamingService>();
  if (stopping()) throw chainrun::Interrupted();
  // So that chainctl --naming can be pointed at the chain while it runs.
  support::write_error_line("chainrun: naming service at " + own_naming->corbaloc());
  return own_naming->corbaloc();
}

// Brings the chain up, runs it and tears it down again. Returns the failure
// that ended the run, empty when none did (a stop signal is none).
std::string deploy_and_run(chainrun::Deployment& deployment, chainrun::PrinterOutputs& output,
                           const chainrun::Options& options, double& ran_seconds,
                           const chainrun::ScopeProcess::Settings* scope_settings,
                           chainrun::ZmqTap* zmq_tap) {
  const auto step = [](auto&& action) {
    if (stopping()) throw chainrun::Interrupted();
    action();
  };
  std::string problem;
  try {
    if (options.attach) {
      step([&] { deployment.attach(); });
      step([&] { deployment.add_output_tap(); });
    } else {
      step([&] { deployment.launch(); });
      step([&] { deployment.add_output_tap(); });  // for printers on nodes
    }
    step([&] { deployment.initialize(); });
    step([&] { deployment.configure(); });
    step([&] { deployment.connect(); });
    if (zmq_tap != nullptr)
      step([&] { zmq_tap->wait_for_subscribers(options.zmq_subscribers, stopping); });
    step([&] { deployment.start(); });
    // The live scope, ended before the chain is stopped (it leaves the try block first).
    std::unique_ptr<chainrun::ScopeProcess> scope;
    if (scope_settings != nullptr) {
      scope = std::make_unique<chainrun::ScopeProcess>(*scope_settings);
      support::write_error_line("chainrun: scope at " + scope->url());
    }
    problem = run(deployment, output, options, options.attach, ran_seconds);
  } catch (const chainrun::Interrupted&) {
  } catch (const std::exception& error) {
    problem = error.what();
  }
  if (stopping()) hurry(output);
  deployment.stop();
  deployment.disconnect();
  const bool released = deployment.release();
  if (problem.empty() && !deployment.foreign_packets().empty())
    problem = deployment.foreign_packets() + "; the output holds them";
  if (problem.empty() && !released && !stopping())
    problem = "the components did not all end cleanly";
  return problem;
}

// "chainrun: N frames, M samples[ written to FILE[, FILE.<usage name> ...]][, plot in FILE]"
void report_success(const chainrun::PrinterOutputs& output, const chainrun::Options& options) {
  const std::uint64_t frames =
      std::min(output.packets_started(), options.frames ? options.frames : UINT64_MAX);
  std::string line =
      "chainrun: " + counted(frames, "frame") + ", " + counted(output.samples(), "sample");
  if (options.output) line += " written to " + options.output->string();
  for (const auto& file : output.other_files()) line += ", " + file.string();
  if (options.plot) line += ", plot in " + options.plot->string();
  if (options.record) line += ", recorded in " + options.record->string();
  support::write_error_line(line);
}

// A run stopped by a signal before its frames or its seconds were done.
bool stopped_short(const chainrun::PrinterOutputs& output, const chainrun::Options& options,
                   double ran_seconds) {
  if (!stopping()) return false;
  if (options.frames != 0) return !output.limit_reached();
  return options.seconds > 0 && ran_seconds < options.seconds;
}

// "chainrun: stopped by SIGTERM: 1 of 3 frames printed", or "stopped by
// SIGTERM after 2.0 of 10 s: 4 frames printed"; returns 128 + the signal.
int report_stop(const chainrun::PrinterOutputs& output, const chainrun::Options& options,
                double ran_seconds) {
  const int signal_number = stop_signal;
  const std::uint64_t printed = output.whole_packets();
  std::string line = std::string("chainrun: stopped by ") + support::signal_name(signal_number);
  if (options.frames != 0) {
    line += ": " + std::to_string(printed) + " of " + counted(options.frames, "frame") + " printed";
  } else {
    char seconds[64];
    std::snprintf(seconds, sizeof seconds, " after %.1f of %g s: ", ran_seconds, options.seconds);
    line += seconds + counted(printed, "frame") + " printed";
  }
  support::write_error_line(line);
  return 128 + signal_number;
}

// The samples kept for the plot: the first two frames at the configured rate.
std::size_t plotted_samples(const profiles::Assembly& assembly, const chainrun::Options& options) {
  if (!options.plot) return 0;
  return static_cast<std::size_t>(std::max(chainrun::first_printer_samples_per_bit(assembly), 1)) *
         waveform::kFrameLength * 2;
}

// --nodes: every instance that --node left goes to a node that fits it,
// chosen before anything is launched; one that none fits ends the run here.
void place_automatically(const profiles::Assembly& assembly,
                         const std::vector<std::string>& node_choice,
                         chainrun::Deployment::Settings& settings) {
  chainrun::NodePlacement chooser(settings.naming);
  chooser.allow(node_choice);
  const auto choices = chooser.place(assembly, settings.nodes);  // settings.nodes: the pins
  std::string where;
  for (const auto& instance : assembly.instances) {
    const chainrun::NodeChoice& choice = choices.at(instance.id);
    settings.nodes[instance.id] = choice.node;
    if (choice.implementation != nullptr)
      settings.node_programs[instance.id] = choice.implementation->executable;
    where += (where.empty() ? "" : ", ") + instance.usage_name + " on " + choice.node;
  }
  settings.node_choice = node_choice;
  support::write_error_line("chainrun: placed " + where);
}

// Everything from the ORB on; returns the exit status.
int run_waveform(const profiles::Assembly& assembly, const Placement& placed,
                 const chainrun::Options& options, chainrun::PrinterOutputs& output,
                 chainrun::ZmqTap* zmq_tap) {
  omniORB::setClientCallTimeout(kCallLimitMs);

  const int per_bit = chainrun::first_printer_samples_per_bit(assembly);
  std::string problem;
  double ran_seconds = 0;
  std::unique_ptr<sca::PrivateNamingService> own_naming;
  try {
    chainrun::Deployment::Settings settings;
    settings.naming = naming_service(options, own_naming);
    settings.programs = support::own_directory();
    settings.debug_level = options.debug_level;
    // Traces are asked for by --debug 3 and above: they are passed on like --verbose.
    settings.output_lines = options.verbose || options.debug_level > 2;
    settings.bind_limit = std::chrono::milliseconds(options.bind_timeout_ms);
    settings.nodes = placed;
    if (options.node_choice) place_automatically(assembly, *options.node_choice, settings);
    settings.stopping = stopping;
    if (zmq_tap != nullptr) {
      settings.sample_tap_connection = chainrun::zmq_tapped_connection(assembly).id;
      settings.sample_tap = zmq_tap->observer();
    }
    chainrun::Deployment deployment(assembly, settings, output);
    std::optional<chainrun::ScopeProcess::Settings> scope;
    if (options.scope)
      scope = chainrun::ScopeProcess::Settings{support::own_directory() / "chainscope",
                                               settings.naming,
                                               options.sad.string(),
                                               options.profile_folders,
                                               chainrun::printer_input(assembly),
                                               *options.scope,
                                               stopping};
    problem = deploy_and_run(deployment, output, options, ran_seconds, scope ? &*scope : nullptr,
                             zmq_tap);
  } catch (const chainrun::Interrupted&) {
  }
  if (zmq_tap != nullptr) support::write_error_line(zmq_tap->summary());
  own_naming.reset();  // stops our omniNames and removes its directory

  if (!output.close()) {
    support::write_error_line("chainrun: " + output.failure() + "; " +
                              std::to_string(output.samples_not_written()) + " of " +
                              std::to_string(output.samples()) + " samples not written");
    if (problem.empty() && !stopped_short(output, options, ran_seconds)) return 1;
  }
  if (!problem.empty()) throw std::runtime_error(problem);
  if (stopped_short(output, options, ran_seconds)) return report_stop(output, options, ran_seconds);
  if (options.plot) {
    plot::draw_plot(*options.plot,
                        chainrun::whole_packets(output.kept_samples(), output.kept_packets()),
                        per_bit, assembly.name, output.whole_packets(),
                        plot::PlotPanels{options.plot_waterfall});
  }
  report_success(output, options);
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  sca::tool_main("chainrun", [&](sca::ToolEntry& entry) {
    const chainrun::Options options =
        chainrun::parse_options(argc, argv, waveform::kDefaultWaveform);
    if (options.help) return entry.print(chainrun::help_text(waveform::kDefaultWaveform));
    if (options.version) return entry.print_version();
    if (options.list) return chainrun::list_domain(options);
    if (options.check) return chainrun::report_check(chainrun::check_waveform(options));
    chainrun::pass_domain_on(options);
    prepare_process();
    // What launchers killed earlier left behind.
    support::remove_abandoned_temp_directories(sca::kPrivateNamingStem);
    support::remove_abandoned_temp_directories(plot::kPlotWorkStem);
    // These live for the rest of the process: the ORB's threads may still reach them.
    auto& placed = *new Placement;
    const auto& assembly = *new profiles::Assembly(checked_assembly(options, placed));
    auto& output = *new chainrun::PrinterOutputs(assembly, options.output, options.frames,
                                                 plotted_samples(assembly, options));
    if (options.record) new chainrun::Recordings(assembly, *options.record, options.rate, output);
    // Bound before anything is launched, so that an endpoint in use launches nothing.
    // Closed (an ipc:// file removed) once the run is over: the gates that
    // published into it are gone with the deployment by then.
    std::unique_ptr<chainrun::ZmqTap> zmq_tap;
    if (options.zmq_pub) {
      chainrun::zmq_tapped_connection(assembly);
      zmq_tap = std::make_unique<chainrun::ZmqTap>(*options.zmq_pub, options.zmq_hwm);
    }
    entry.start_orb();
    return run_waveform(assembly, placed, options, output, zmq_tap.get());
  });
}
