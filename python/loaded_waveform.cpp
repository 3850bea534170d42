/*
 * Deploys a whole waveform and takes it down again. The constructor checks the assembly, sets up
 * the printers' outputs, then launches, initializes, configures and connects through one
 * Deployment, and last looks up each instance in the naming service to hand it out as a Component.
 * Starting, stopping and waiting go to the deployment and the outputs. Closing ends everything
 * once, whether the user, the destructor or a failed constructor asks for it.
 */
#include "python/loaded_waveform.h"

#include "chainrun/launch_checks.h"
#include "framework/name_holder.h"
#include "framework/narrow.h"
#include "framework/orb.h"
#include "python/spawning_thread.h"

namespace scachain {

namespace {

// close() spells this limit out as 30 s in its message, so the two change together.
constexpr auto kFinishLimit = std::chrono::seconds(30);

CF::Resource_ptr resolve(const std::string& naming, const std::string& usage_name) {
  CORBA::Object_var object = scaSupport::ORB::orb->string_to_object(naming.c_str());
  CosNaming::NamingContext_var context =
      sca::narrow<CosNaming::NamingContext>(object, "the naming service at " + naming);
  CORBA::Object_var bound = scaSupport::bound_object(context, usage_name.c_str());
  return sca::narrow<CF::Resource>(bound, "the object bound as " + usage_name);
}

}  // namespace

LoadedWaveform::LoadedWaveform(profiles::Assembly assembly, const Settings& settings)
    : assembly_(std::make_unique<profiles::Assembly>(std::move(assembly))) {
  chainrun::check_launchable(*assembly_, true);
  std::optional<std::filesystem::path> output = settings.output;
  if (!output) {
    chainrun::require_output_for_printers(*assembly_, std::nullopt);
    output = "/dev/null";
  }
  outputs_ = std::make_unique<chainrun::PrinterOutputs>(*assembly_, output, settings.frames, 0);
  chainrun::Deployment::Settings deploy;
  deploy.naming = settings.naming;
  deploy.programs = settings.programs;
  deploy.debug_level = settings.debug_level;
  deployment_ = std::make_unique<chainrun::Deployment>(*assembly_, deploy, *outputs_);
  // A constructor that throws gets no destructor call, so the catch block has to close by itself.
  try {
    on_spawning_thread([this] { deployment_->launch(); });
    deployment_->add_output_tap();
    deployment_->initialize();
    deployment_->configure();
    deployment_->connect();
    for (const auto& instance : assembly_->instances) {
      CF::Resource_var resource = resolve(settings.naming, instance.usage_name);
      components_[instance.usage_name] =
          std::make_shared<Component>(instance.package, instance.usage_name, resource.in());
    }
  } catch (...) {
    close();
    throw;
  }
}

LoadedWaveform::~LoadedWaveform() { close(); }

void LoadedWaveform::start() {
  // Set before the deployment's start, so that close() waits for the printers even after a start
  // that failed halfway.
  started_ = true;
  deployment_->start();
}

void LoadedWaveform::stop() { deployment_->stop(); }

bool LoadedWaveform::wait(std::optional<std::chrono::milliseconds> limit) {
  const auto deadline = limit ? std::chrono::steady_clock::now() + *limit
                              : std::chrono::steady_clock::time_point::max();
  for (;;) {
    // Tested before the deadline, so a limit of 0 still gives true when the frames are already
    // printed.
    if (outputs_->limit_reached()) return true;
    if (!outputs_->failure().empty()) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    outputs_->wait_for_limit(std::chrono::milliseconds(20));
  }
}

std::string LoadedWaveform::close() {
  if (closed_) return {};
  // Set first, so that the destructor does not repeat the steps below when one of them throws.
  closed_ = true;
  std::string problems;
  const auto note = [&](const std::string& line) {
    if (!problems.empty()) problems += "\n";
    problems += line;
  };
  deployment_->stop();
  if (started_ && !deployment_->finish(kFinishLimit))
    note("the printers did not finish their packets within 30 s");
  deployment_->disconnect();
  if (!deployment_->release()) note("the components did not all end cleanly");
  if (!outputs_->close()) note(outputs_->failure());
  components_.clear();
  return problems;
}

}  // namespace scachain
