// chainrun: deploys an SCA waveform from its domain profiles and runs it.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "chainrun/deployment.h"
#include "chainrun/node_placement.h"
#include "chainrun/options.h"
#include "chainrun/plot.h"
#include "chainrun/printer_outputs.h"
#include "chainrun/waveform_facts.h"
#include "framework/corba_error.h"
#include "framework/orb.h"
#include "framework/private_naming.h"
#include "framework/version.h"
#include "profiles/domain_profiles.h"
#include "profiles/profile_search.h"
#include "support/line_output.h"
#include "support/paths.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::atomic<int> stop_signal{0};

void on_signal(int signal_number) { stop_signal = signal_number; }

void install_signal_handlers() {
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

int samples_per_bit(const profiles::Assembly& assembly) {
  for (const auto& instance : assembly.instances)
    for (const auto& value : instance.configuration())
      if (const auto* def = instance.package.find_property(value.id);
          def && def->name == chainrun::waveform::kSamplesPerBitProperty)
        return value.value;
  return chainrun::waveform::kDefaultSamplesPerBit;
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

// Runs until the frame limit, the time limit or a signal; then lets the chain
// drain so no packet is cut short. Returns a failure text, empty on success.
std::string run(chainrun::Deployment& deployment, chainrun::PrinterOutputs& output,
                const chainrun::Options& options, bool attached) {
  const auto started = Clock::now();
  // Progress goes to a terminal on standard error, unless the samples go to that terminal too.
  const bool progress = isatty(2) && (options.output.has_value() || !isatty(1));
  auto last_progress = started;
  std::string problem;
  for (;;) {
    if (stop_signal != 0) break;
    if (options.frames != 0 && output.limit_reached()) break;
    if (options.seconds > 0 &&
        Clock::now() - started >= std::chrono::duration<double>(options.seconds))
      break;
    if (!attached) {
      if (const std::string ended = deployment.ended_early(); !ended.empty()) {
        problem = ended + " ended during the run";
        break;
      }
      if (problem = deployment.lost_node(); !problem.empty()) break;
    }
    if (progress && Clock::now() - last_progress > 250ms) {
      show_progress(output, started, false);
      last_progress = Clock::now();
    }
    std::this_thread::sleep_for(20ms);
  }
  deployment.stop();
  // Let what is already queued reach the printer: until the packet after the
  // last wanted one begins, or no line has come for a while.
  const auto drain_deadline = Clock::now() + 30s;
  while (Clock::now() < drain_deadline && !output.beyond_limit()) {
    if (Clock::now() - output.last_line() > 700ms) break;
    std::this_thread::sleep_for(20ms);
  }
  if (progress) show_progress(output, started, true);
  if (options.frames != 0 && !output.limit_reached() && problem.empty() && stop_signal == 0 &&
      options.seconds == 0) {
    problem = "the printer printed " + std::to_string(output.packets_started()) + " of " +
              std::to_string(options.frames) + " frames";
  }
  return problem;
}

int fail(const std::string& what) {
  support::write_error_line("chainrun: " + what);
  return 1;
}

// The waveform with its settings applied, checked whole before anything is launched.
profiles::Assembly checked_assembly(const chainrun::Options& options) {
  const auto search = profiles::ProfileSearch::standard(std::getenv(profiles::kProfilePathVariable),
                                                        options.profile_folders);
  profiles::Assembly assembly = profiles::load_assembly(search.find_waveform(options.sad));
  for (const auto& setting : options.settings) profiles::apply_setting(assembly, setting);
  chainrun::place_on_nodes(assembly, options.nodes, options.default_node);
  if (options.plot && chainrun::plot_terminal(*options.plot).empty())
    throw std::invalid_argument("--plot " + options.plot->string() +
                                ": the file must end in .svg or .png");
  return assembly;
}

// Standard output, or the --output file, behind a large buffer.
std::FILE* open_destination(const chainrun::Options& options) {
  std::FILE* destination = stdout;
  if (options.output) {
    destination = std::fopen(options.output->c_str(), "w");
    if (destination == nullptr)
      throw std::runtime_error("cannot write " + options.output->string());
  }
  static char buffer[1 << 20];
  std::setvbuf(destination, buffer, _IOFBF, sizeof buffer);
  return destination;
}

// The corbaloc of the naming service to use: the one given, checked, or a
// private one started here (kept alive by own_naming).
std::string naming_service(const chainrun::Options& options,
                           std::unique_ptr<sca::PrivateNamingService>& own_naming) {
  if (options.naming) {
    if (!sca::naming_answers(*options.naming, 5s))
      throw std::runtime_error("no naming service answers at " + *options.naming);
    return *options.naming;
  }
  own_naming = std::make_unique<sca::PrivateNamingService>();
  // So that chainctl --naming can be pointed at the chain while it runs.
  support::write_error_line("chainrun: naming service at " + own_naming->corbaloc());
  return own_naming->corbaloc();
}

// Brings the chain up, runs it and tears it down again. Returns the failure
// that ended the run, empty when none did.
std::string deploy_and_run(chainrun::Deployment& deployment, chainrun::PrinterOutputs& output,
                           const chainrun::Options& options) {
  std::string problem;
  try {
    if (options.attach) {
      deployment.attach();
      deployment.add_output_tap();
    } else {
      deployment.launch();
      deployment.add_output_tap();  // for printers on nodes
    }
    deployment.initialize();
    deployment.configure();
    deployment.connect();
    deployment.start();
    problem = run(deployment, output, options, options.attach);
  } catch (const std::exception& error) {
    problem = error.what();
  }
  deployment.stop();
  deployment.disconnect();
  const bool released = deployment.release();
  output.flush();
  if (problem.empty() && !released) problem = "the components did not all end cleanly";
  return problem;
}

// "chainrun: N frames, M samples[ written to FILE[, FILE.<usage name> ...]][, plot in FILE]"
void report_success(const chainrun::PrinterOutputs& output, const chainrun::Options& options) {
  const std::uint64_t frames =
      std::min(output.packets_started(), options.frames ? options.frames : UINT64_MAX);
  std::string line = "chainrun: " + std::to_string(frames) + " frames, " +
                     std::to_string(output.samples()) + " samples";
  if (options.output) line += " written to " + options.output->string();
  for (const auto& file : output.other_files()) line += ", " + file.string();
  if (options.plot) line += ", plot in " + options.plot->string();
  support::write_error_line(line);
}

struct PlotFrames {
  std::vector<std::int16_t> samples;
  int per_bit;
};

// The plot's time axis needs one samples-per-bit for all it shows: take it
// from the first frame, and only the frames that share it (interpol_fac may
// have been changed while the chain ran).
PlotFrames plot_frames(const chainrun::PrinterOutputs& output, int configured_per_bit) {
  PlotFrames frames{output.kept_samples(), configured_per_bit};
  const auto packets = output.kept_packets();
  if (packets.empty() || !packets[0].whole || packets[0].samples == 0 ||
      packets[0].samples % chainrun::waveform::kFrameBits != 0)
    return frames;
  frames.per_bit = static_cast<int>(packets[0].samples / chainrun::waveform::kFrameBits);
  std::size_t alike = 0;
  for (const auto& packet : packets) {
    if (!packet.whole || packet.samples != packets[0].samples) break;
    alike += packet.samples;
  }
  frames.samples.resize(alike);
  return frames;
}

// Everything from the ORB on; returns the exit status.
int run_waveform(const profiles::Assembly& assembly, const chainrun::Options& options,
                 std::FILE* destination) {
  new scaSupport::ORB;  // the process's ORB, for the rest of its life
  std::unique_ptr<sca::PrivateNamingService> own_naming;
  const std::string naming = naming_service(options, own_naming);

  const int per_bit = samples_per_bit(assembly);
  const std::size_t plotted_samples =
      options.plot
          ? static_cast<std::size_t>(std::max(per_bit, 1)) * chainrun::waveform::kFrameBits * 2
          : 0;
  chainrun::PrinterOutputs output(assembly, destination, options.output, options.frames,
                                  plotted_samples);
  chainrun::Deployment::Settings settings;
  settings.naming = naming;
  settings.programs = support::own_directory();
  settings.debug_level = options.debug_level;
  settings.bind_limit = std::chrono::milliseconds(options.bind_timeout_ms);
  settings.nodes = chainrun::place_on_nodes(assembly, options.nodes, options.default_node);
  chainrun::Deployment deployment(assembly, settings, output);

  if (const std::string problem = deploy_and_run(deployment, output, options); !problem.empty())
    return fail(problem);
  if (options.plot) {
    const PlotFrames frames = plot_frames(output, per_bit);
    chainrun::draw_plot(*options.plot, frames.samples, frames.per_bit,
                        assembly.name + ": " + std::to_string(frames.per_bit) + " samples per bit");
  }
  report_success(output, options);
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  chainrun::Options options;
  profiles::Assembly assembly;
  std::FILE* destination = nullptr;
  try {
    options = chainrun::parse_options(argc, argv, chainrun::waveform::kDefaultWaveform);
    if (options.help || options.version) {
      std::fputs(options.help ? chainrun::kHelp : sca::version_text("chainrun").c_str(), stdout);
      return 0;
    }
    assembly = checked_assembly(options);
    destination = open_destination(options);
  } catch (const std::exception& error) {
    return fail(error.what());
  }

  install_signal_handlers();
  int status = 0;
  try {
    status = run_waveform(assembly, options, destination);
  } catch (const CORBA::Exception& error) {
    status = fail("CORBA exception " + sca::describe(error));
  } catch (const std::exception& error) {
    status = fail(error.what());
  }
  if (destination != stdout)
    std::fclose(destination);
  else
    std::fflush(stdout);
  // Skip static destructors: the ORB's threads may still be about.
  std::_Exit(status);
}
