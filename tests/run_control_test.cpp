// The generator's start/stop state and its one-producer rule, on plain
// threads: no CORBA, no component.
#include "bitfeed/run_control.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

namespace {

using namespace std::chrono_literals;
using bitfeed::RunControl;
using ProducerId = RunControl::ProducerId;

// Stand-ins for producing threads: only their addresses matter.
int first_thread, second_thread, third_thread;
const ProducerId kFirst = &first_thread, kSecond = &second_thread, kThird = &third_thread;

// A launch that "creates" the given producer and counts its calls.
struct Launcher {
  int calls = 0;
  std::function<ProducerId()> of(ProducerId producer) {
    return [this, producer] {
      ++calls;
      return producer;
    };
  }
};

// Long enough that a call still blocked after it is taken as blocked for good.
constexpr auto kPatience = 10s;

template <class T>
bool finishes(std::future<T>& result, std::chrono::milliseconds within = kPatience) {
  return result.wait_for(within) == std::future_status::ready;
}

TEST(RunControl, StartSetsTheFlagAndLaunchesOnceStopClearsIt) {
  RunControl control;
  Launcher launcher;
  EXPECT_FALSE(control.running());
  control.start(launcher.of(kFirst));
  EXPECT_TRUE(control.running());
  EXPECT_EQ(launcher.calls, 1);
  EXPECT_TRUE(control.should_continue(kFirst));

  control.start(launcher.of(kSecond));
  EXPECT_EQ(launcher.calls, 1) << "a start while running launches nothing";
  EXPECT_TRUE(control.should_continue(kFirst)) << "and leaves the running producer alone";
  EXPECT_FALSE(control.should_continue(kSecond));

  control.stop();
  EXPECT_FALSE(control.running());
  EXPECT_FALSE(control.should_continue(kFirst));
  control.stop();
  EXPECT_FALSE(control.running()) << "a second stop changes nothing";
}

TEST(RunControl, TrackedThreadFindsNoRun) {
  RunControl control;
  Launcher launcher;
  control.track(launcher.of(kFirst));
  EXPECT_EQ(launcher.calls, 1);
  EXPECT_FALSE(control.running());
  EXPECT_FALSE(control.claim(kFirst)) << "the thread of construction ends at its first check";
  control.start(launcher.of(kSecond));
  EXPECT_TRUE(control.claim(kSecond));
  EXPECT_FALSE(control.claim(kFirst)) << "nor may it join a later run";
}

TEST(RunControl, OnlyOneProducerSendsAtATime) {
  RunControl control;
  Launcher launcher;
  control.start(launcher.of(kFirst));
  ASSERT_TRUE(control.claim(kFirst));
  control.stop();
  control.start(launcher.of(kSecond));  // before the first has seen the stop
  EXPECT_FALSE(control.should_continue(kFirst)) << "the older producer is no longer wanted";

  auto second_claims = std::async(std::launch::async, [&] { return control.claim(kSecond); });
  EXPECT_FALSE(finishes(second_claims, 300ms)) << "the newer one waits for the older to finish";
  control.release(kFirst, false);
  ASSERT_TRUE(finishes(second_claims));
  EXPECT_TRUE(second_claims.get());
  EXPECT_TRUE(control.running()) << "the older one's end leaves the newer run on";
  EXPECT_TRUE(control.should_continue(kSecond));
}

TEST(RunControl, WaitingProducerGivesUpWhenANewerOneIsStarted) {
  RunControl control;
  Launcher launcher;
  control.start(launcher.of(kFirst));
  ASSERT_TRUE(control.claim(kFirst));
  control.stop();
  control.start(launcher.of(kSecond));
  auto second_claims = std::async(std::launch::async, [&] { return control.claim(kSecond); });
  EXPECT_FALSE(finishes(second_claims, 200ms));
  control.stop();
  control.start(launcher.of(kThird));
  ASSERT_TRUE(finishes(second_claims)) << "a waiting producer that is no longer the latest";
  EXPECT_FALSE(second_claims.get()) << "claims nothing";
  control.release(kFirst, false);
  EXPECT_TRUE(control.claim(kThird));
}

TEST(RunControl, StopOrANewerStartEndsAPause) {
  struct Case {
    const char* name;
    bool start_again;
  };
  for (const Case c : {Case{"stop", false}, Case{"stop, then a newer start", true}}) {
    RunControl control;
    Launcher launcher;
    control.start(launcher.of(kFirst));
    ASSERT_TRUE(control.claim(kFirst));
    std::atomic<bool> pausing{false};
    auto paused = std::async(std::launch::async, [&] {
      pausing = true;
      return control.pause(kFirst, std::chrono::hours(1));
    });
    while (!pausing) std::this_thread::yield();
    std::this_thread::sleep_for(50ms);  // into its wait
    control.stop();
    if (c.start_again) control.start(launcher.of(kSecond));
    ASSERT_TRUE(finishes(paused)) << c.name << " ends an hour's pause at once";
    EXPECT_FALSE(paused.get()) << c.name << ": the paused producer is to end";
    EXPECT_EQ(control.running(), c.start_again) << c.name;
  }
}

TEST(RunControl, PauseOfTheRunningProducerLastsItsDelay) {
  RunControl control;
  Launcher launcher;
  control.start(launcher.of(kFirst));
  ASSERT_TRUE(control.claim(kFirst));
  EXPECT_TRUE(control.pause(kFirst, 0ms)) << "no delay: no sleep, and production goes on";
  EXPECT_TRUE(control.pause(kFirst, -5ms)) << "a negative delay is no pause";
  const auto before = std::chrono::steady_clock::now();
  EXPECT_TRUE(control.pause(kFirst, 100ms));
  EXPECT_GE(std::chrono::steady_clock::now() - before, 100ms)
      << "a running producer sleeps its whole delay";
  EXPECT_FALSE(control.pause(kSecond, 0ms)) << "a producer that is not the latest is to end";
}

TEST(RunControl, FailedProducerClearsTheFlag) {
  RunControl control;
  Launcher launcher;
  control.start(launcher.of(kFirst));
  ASSERT_TRUE(control.claim(kFirst));
  control.release(kFirst, true);
  EXPECT_FALSE(control.running()) << "a failed stream ends the run";
  control.start(launcher.of(kSecond));
  EXPECT_EQ(launcher.calls, 2) << "so that the next start begins a new stream";
  EXPECT_TRUE(control.claim(kSecond)) << "and the failed one holds nothing";
}

TEST(RunControl, FailureOfAnOlderProducerLeavesTheNewerRun) {
  RunControl control;
  Launcher launcher;
  control.start(launcher.of(kFirst));
  ASSERT_TRUE(control.claim(kFirst));
  control.stop();
  control.start(launcher.of(kSecond));
  control.release(kFirst, true);
  EXPECT_TRUE(control.running());
  EXPECT_TRUE(control.claim(kSecond));
}

TEST(RunControl, LaunchThatThrowsLeavesTheFlagClear) {
  RunControl control;
  EXPECT_THROW(control.start([]() -> ProducerId { throw std::runtime_error("no thread"); }),
               std::runtime_error);
  EXPECT_FALSE(control.running());
  Launcher launcher;
  control.start(launcher.of(kFirst));
  EXPECT_EQ(launcher.calls, 1) << "a later start still launches";
  EXPECT_TRUE(control.claim(kFirst));
}

}  // namespace
