#pragma once

#include <omnithread.h>

#include "framework/idl/CF.h"
#include "framework/orb.h"
#include "host/component_help.h"
#include "host/process_entry.h"
#include "host/running_condition.h"

namespace host {

// The process entry of every component program, instantiated with its servant
// class: announce, build and activate the servant, bind it under the usage
// name, wait for releaseObject, unbind (only while the name is still ours),
// shut the ORB down.
//
// SIGINT, SIGTERM and SIGHUP end the component as releaseObject does.
//
// Exit status: 0 after release, 255 after a wrong argument count, 1 when the ORB
// or the naming service fails (omniORB's fatal errors among them), or when
// lines of a standard output that is the component's product were lost (one
// line on standard error says what failed). "--help" or "--version" alone is
// answered at once, before the ORB exists, and exits 0.
template <class Servant>
int run_component(int argc, char* argv[], const ComponentHelp& help) {
  const char* program = argc > 0 ? argv[0] : "component";
  prepare_process(program);
  if (answer_help_or_version(argc, argv, help)) end_process(kExitReleased);
  int status = kExitReleased;
  try {
    scaSupport::ORB* orb = new scaSupport::ORB;
    omni_mutex component_running_mutex;
    RunningCondition* component_running = new RunningCondition(&component_running_mutex);
    release_on_stop_signals(component_running);

    if (argc != 3) {
      print_usage(program);
      end_process(kExitUsage);
    }
    const char* uuid = argv[1];
    const char* label = argv[2];
    print_identifier(uuid, label);

    // The servant is handed to the root POA, which takes a reference of its
    // own; the one from new stays ours and is never given back, so the servant
    // (and the ports its processing thread blocks on) outlives every request
    // and ends only with the process.
    Servant* servant = new Servant(uuid, component_running);
    PortableServer::ObjectId_var id = scaSupport::ORB::root_poa->activate_object(servant);
    CORBA::Object_var object = scaSupport::ORB::root_poa->id_to_reference(id.in());
    CF::Resource_var reference = CF::Resource::_narrow(object.in());
    orb->bind_object_to_name(reference.in(), label);

    component_running->wait_for_release();

    try {
      report_unbinding(program, label, orb->unbind_name(label));
    } catch (...) {
      status = report_failure(program, "release");
    }
    shut_down_orb();
    status = account_for_lost_output(program, status, help.output);
  } catch (...) {
    status = report_failure(program, "cannot run");
  }
  end_process(status);
}

}  // namespace host
