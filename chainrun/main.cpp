// chainrun: deploys an SCA waveform from its domain profiles and runs it.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "corba_error.h"
#include "deployment.h"
#include "line_output.h"
#include "options.h"
#include "orb.h"
#include "own_naming.h"
#include "plot.h"
#include "profiles.h"
#include "sample_output.h"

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

fs::path own_directory() { return fs::read_symlink("/proc/self/exe").parent_path(); }

int samples_per_bit(const chainrun::Assembly& assembly) {
  for (const auto& instance : assembly.instances)
    for (const auto& value : instance.configuration())
      if (const auto* def = instance.package.find_property(value.id);
          def && def->name == "interpol_fac")
        return value.value;
  return 8;
}

void show_progress(const chainrun::SampleOutput& output, Clock::time_point started,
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
std::string run(chainrun::Deployment& deployment, chainrun::SampleOutput& output,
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
  sca::write_error_line("chainrun: " + what);
  return 1;
}

}  // namespace

int main(int argc, char* argv[]) {
  chainrun::Options options;
  try {
    options = chainrun::parse_options(
        argc, argv, fs::path(CHAINRUN_SOURCE_DIR) / "waveforms" / "bitchain.sad.xml");
  } catch (const std::exception& error) {
    return fail(error.what());
  }
  if (options.help) {
    std::fputs(chainrun::kHelp, stdout);
    return 0;
  }

  // Everything is checked before anything is launched.
  chainrun::Assembly assembly;
  try {
    assembly = chainrun::load_assembly(options.sad);
    for (const auto& setting : options.settings) chainrun::apply_setting(assembly, setting);
    if (options.plot && chainrun::plot_terminal(*options.plot).empty())
      throw std::invalid_argument("--plot " + options.plot->string() +
                                  ": the file must end in .svg or .png");
  } catch (const std::exception& error) {
    return fail(error.what());
  }

  std::FILE* destination = stdout;
  if (options.output) {
    destination = std::fopen(options.output->c_str(), "w");
    if (destination == nullptr) return fail("cannot write " + options.output->string());
  }
  static char buffer[1 << 20];
  std::setvbuf(destination, buffer, _IOFBF, sizeof buffer);

  install_signal_handlers();
  int status = 0;
  try {
    new ossieSupport::ORB;  // the process's ORB, for the rest of its life
    std::unique_ptr<chainrun::OwnNamingService> own_naming;
    std::string naming;
    if (options.naming) {
      naming = *options.naming;
      if (!chainrun::naming_answers(naming, 5000))
        return fail("no naming service answers at " + naming);
    } else {
      own_naming = std::make_unique<chainrun::OwnNamingService>();
      naming = own_naming->corbaloc();
    }

    const int per_bit = samples_per_bit(assembly);
    chainrun::SampleOutput output(
        destination, options.frames,
        options.plot ? static_cast<std::size_t>(std::max(per_bit, 1)) * 5060 * 2 : 0);
    chainrun::Deployment::Settings settings;
    settings.naming = naming;
    settings.programs = own_directory();
    settings.debug_level = options.debug_level;
    settings.bind_limit = std::chrono::milliseconds(options.bind_timeout_ms);
    chainrun::Deployment deployment(assembly, settings, output);

    std::string problem;
    try {
      if (options.attach) {
        deployment.attach();
        deployment.add_output_tap();
      } else {
        deployment.launch();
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
    if (!problem.empty()) {
      status = fail(problem);
    } else if (!released) {
      status = fail("the components did not all end cleanly");
    } else if (options.plot) {
      chainrun::draw_plot(*options.plot, output.kept_samples(), per_bit,
                          assembly.name + ": " + std::to_string(per_bit) + " samples per bit");
    }
    if (status == 0) {
      sca::write_error_line(
          "chainrun: " +
          std::to_string(
              std::min(output.packets_started(), options.frames ? options.frames : UINT64_MAX)) +
          " frames, " + std::to_string(output.samples()) + " samples" +
          (options.output ? " written to " + options.output->string() : std::string()) +
          (options.plot ? ", plot in " + options.plot->string() : std::string()));
    }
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
