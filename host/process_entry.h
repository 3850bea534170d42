#pragma once

#include "framework/orb.h"
#include "host/component_help.h"

// Non-template pieces of the component process entry.
namespace host {

class RunningCondition;

// Exit statuses of a component program.
constexpr int kExitReleased = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 255;

// What comes before the ORB: /dev/null on any closed standard descriptor,
// SIGPIPE ignored (a closed pipe is then a write error that is reported), and
// SIGINT, SIGTERM and SIGHUP blocked so that only release_on_stop_signals
// takes them. The program's name begins the line of a failed standard output.
void prepare_process(const char* program);

// From now on SIGINT, SIGTERM and SIGHUP end the component as releaseObject
// does: the main thread unbinds, shuts the ORB down and returns.
void release_on_stop_signals(RunningCondition* component_running);

// When lines meant for standard output were lost, says how many on standard
// error; returns kExitFailed when that output is the component's product,
// otherwise status.
int account_for_lost_output(const char* program, int status, StandardOutput output);

// "<program> <id> <usage name> " on standard output.
void print_usage(const char* program);

// "Identifier - <id>  Label - <usage name>" on standard output.
void print_identifier(const char* uuid, const char* label);

// Turns the exception in flight into one line on standard error, prefixed by the
// program's name, and returns kExitFailed. Call only from a catch block.
int report_failure(const char* program, const char* what);

// One line on standard error when the usage name was not ours to remove at
// release: bound to another object since, or no longer bound at all.
void report_unbinding(const char* program, const char* label, scaSupport::Unbinding outcome);

// Shuts the ORB down, giving requests in progress (the reply to releaseObject
// among them) a bounded time to finish.
void shut_down_orb();

// Ends the process at once with status. The processing thread and the ORB's
// threads are still running by design; ending without static destructors keeps
// them from running into torn-down library state.
[[noreturn]] void end_process(int status);

}  // namespace host
