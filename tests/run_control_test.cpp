// The generator's start/stop state and its one-producer rule, on plain
// threads: no CORBA, no component.
#include "bitfeed/run_control.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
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

// Runs call on a detached thread of its own; its result comes as a future.
template <class Call>
std::future<bool> on_own_thread(Call call) {
  std::promise<bool> promise;
  std::future<bool> result = promise.get_future();
  std::thread([call = std::move(call), promise = std::move(promise)]() mutable {
    promise.set_value(call());
  }).detach();
  return result;
}

// One RunControl and the launches made on it.
class RunControlTest : public ::testing::Test {
 protected:
  // Starts a run whose producer is first and lets it claim the send loop.
  bool first_is_sending() {
    control_->start(launcher_.of(kFirst));
    return control_->claim(kFirst);
  }
  // producer pausing for an hour on a thread of its own, once it is in its wait.
  std::future<bool> pausing_for_an_hour(ProducerId producer) {
    auto began = std::make_shared<std::atomic<bool>>(false);
    auto paused = on_own_thread([shared = control_, producer, began] {
      *began = true;
      return shared->pause(producer, std::chrono::hours(1));
    });
    while (!*began) std::this_thread::yield();
    std::this_thread::sleep_for(50ms);  // into its wait
    return paused;
  }
  // A stop and a new start before the producer of the old run has seen the stop.
  void restart_with(ProducerId producer) {
    control_->stop();
    control_->start(launcher_.of(producer));
  }

  // Shared with the calls on threads of their own, so that a call that never
  // returns (a fault) leaves the test failing instead of hung.
  std::shared_ptr<RunControl> control_ = std::make_shared<RunControl>();
  Launcher launcher_;
};

template <class T>
bool finishes(std::future<T>& result, std::chrono::milliseconds within = kPatience) {
  return result.wait_for(within) == std::future_status::ready;
}

TEST_F(RunControlTest, StartSetsTheFlagAndLaunchesOnceStopClearsIt) {
  EXPECT_FALSE(control_->running());
  control_->start(launcher_.of(kFirst));
  EXPECT_TRUE(control_->running());
  EXPECT_EQ(launcher_.calls, 1);
  EXPECT_TRUE(control_->should_continue(kFirst));

  control_->start(launcher_.of(kSecond));
  EXPECT_EQ(launcher_.calls, 1) << "a start while running launches nothing";
  EXPECT_TRUE(control_->should_continue(kFirst)) << "and leaves the running producer alone";
  EXPECT_FALSE(control_->should_continue(kSecond));

  control_->stop();
  EXPECT_FALSE(control_->running());
  EXPECT_FALSE(control_->should_continue(kFirst));
  control_->stop();
  EXPECT_FALSE(control_->running()) << "a second stop changes nothing";
}

TEST_F(RunControlTest, ThreadOfConstructionFindsNoRun) {
  EXPECT_FALSE(control_->running());
  EXPECT_FALSE(control_->claim(kFirst)) << "the thread of construction ends at its first check";
  control_->start(launcher_.of(kSecond));
  EXPECT_TRUE(control_->claim(kSecond));
  auto late_claim = on_own_thread([shared = control_] { return shared->claim(kFirst); });
  ASSERT_TRUE(finishes(late_claim)) << "a thread that is not the latest does not wait to send";
  EXPECT_FALSE(late_claim.get()) << "nor may it join a later run";
}

TEST_F(RunControlTest, OnlyOneProducerSendsAtATime) {
  ASSERT_TRUE(first_is_sending());
  restart_with(kSecond);
  EXPECT_FALSE(control_->should_continue(kFirst)) << "the older producer is no longer wanted";

  auto second_claims = on_own_thread([shared = control_] { return shared->claim(kSecond); });
  EXPECT_FALSE(finishes(second_claims, 300ms)) << "the newer one waits for the older to finish";
  control_->release(kFirst, false);
  ASSERT_TRUE(finishes(second_claims));
  EXPECT_TRUE(second_claims.get());
  EXPECT_TRUE(control_->running()) << "the older one's end leaves the newer run on";
  EXPECT_TRUE(control_->should_continue(kSecond));
}

TEST_F(RunControlTest, WaitingProducerGivesUpWhenANewerOneIsStarted) {
  ASSERT_TRUE(first_is_sending());
  restart_with(kSecond);
  auto second_claims = on_own_thread([shared = control_] { return shared->claim(kSecond); });
  EXPECT_FALSE(finishes(second_claims, 200ms));
  restart_with(kThird);
  ASSERT_TRUE(finishes(second_claims)) << "a waiting producer that is no longer the latest";
  EXPECT_FALSE(second_claims.get()) << "claims nothing";
  control_->release(kFirst, false);
  EXPECT_TRUE(control_->claim(kThird));
}

TEST_F(RunControlTest, StopEndsAPause) {
  ASSERT_TRUE(first_is_sending());
  auto paused = pausing_for_an_hour(kFirst);
  control_->stop();
  ASSERT_TRUE(finishes(paused)) << "a stop ends an hour's pause at once";
  EXPECT_FALSE(paused.get()) << "and the producer is to end";
  EXPECT_FALSE(control_->running());
}

TEST_F(RunControlTest, NewerStartEndsAnOlderPause) {
  ASSERT_TRUE(first_is_sending());
  auto paused = pausing_for_an_hour(kFirst);
  restart_with(kSecond);
  ASSERT_TRUE(finishes(paused)) << "the older producer's pause ends at once";
  EXPECT_FALSE(paused.get()) << "and it is to end, though the run flag is set again";
  EXPECT_TRUE(control_->running());
  EXPECT_TRUE(control_->should_continue(kSecond));
}

TEST_F(RunControlTest, PauseOfTheRunningProducerLastsItsDelay) {
  ASSERT_TRUE(first_is_sending());
  EXPECT_TRUE(control_->pause(kFirst, 0ms)) << "no delay: no sleep, and production goes on";
  EXPECT_TRUE(control_->pause(kFirst, -5ms)) << "a negative delay is no pause";
  const auto before = std::chrono::steady_clock::now();
  EXPECT_TRUE(control_->pause(kFirst, 100ms));
  EXPECT_GE(std::chrono::steady_clock::now() - before, 100ms)
      << "a running producer sleeps its whole delay";
  EXPECT_FALSE(control_->pause(kSecond, 0ms)) << "a producer that is not the latest is to end";
}

TEST_F(RunControlTest, FailedProducerClearsTheFlag) {
  ASSERT_TRUE(first_is_sending());
  control_->release(kFirst, true);
  EXPECT_FALSE(control_->running()) << "a failed stream ends the run";
  control_->start(launcher_.of(kSecond));
  EXPECT_EQ(launcher_.calls, 2) << "so that the next start begins a new stream";
  EXPECT_TRUE(control_->claim(kSecond)) << "and the failed one holds nothing";
}

TEST_F(RunControlTest, FailureOfAnOlderProducerLeavesTheNewerRun) {
  ASSERT_TRUE(first_is_sending());
  restart_with(kSecond);
  control_->release(kFirst, true);
  EXPECT_TRUE(control_->running());
  EXPECT_TRUE(control_->claim(kSecond));
}

TEST_F(RunControlTest, LaunchThatThrowsLeavesTheFlagClear) {
  EXPECT_THROW(control_->start([]() -> ProducerId { throw std::runtime_error("no thread"); }),
               std::runtime_error);
  EXPECT_FALSE(control_->running());
  control_->start(launcher_.of(kFirst));
  EXPECT_EQ(launcher_.calls, 1) << "a later start still launches";
  EXPECT_TRUE(control_->claim(kFirst));
}

}  // namespace
