// The component entry's last word on a failure: whatever was thrown becomes
// one line on standard error, prefixed by the program's name, and status 1.
#include <gtest/gtest.h>
#include <omniORB4/CORBA.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "framework/orb.h"
#include "host/process_entry.h"

namespace {

// raise throws only when called, so the exception starts inside the loop's try block and not while
// the table is built.
struct Failure {
  const char* what;
  std::function<void()> raise;
  std::string line;  // expected on standard error, newline included
};

TEST(ProcessEntryTest, EveryFailureIsOneLineAndStatusOne) {
  const Failure failures[] = {
      {"naming", [] { throw scaSupport::NamingError("no naming service at corbaloc::127.0.0.1:1/NameService"); },
       "bitfeed: cannot run: no naming service at corbaloc::127.0.0.1:1/NameService\n"},
      {"omniORB fatal", [] { throw omniORB::fatalException("poa.cc", 42, "servant refcount went negative"); },
       "bitfeed: cannot run: omniORB fatal error at poa.cc:42: servant refcount went negative\n"},
      {"std", [] { throw std::runtime_error("out of threads"); }, "bitfeed: cannot run: out of threads\n"},
      {"unknown", [] { throw 7; }, "bitfeed: cannot run: unknown exception\n"},
  };
  for (const Failure& failure : failures) {
    testing::internal::CaptureStderr();
    int status = 0;
    try {
      failure.raise();
    } catch (...) {
      // No exception is passed: report_failure takes the one being handled, so it has to be called
      // inside a catch block. It is given a full path, yet the expected lines start with bitfeed,
      // the last component alone.
      status = host::report_failure("/opt/chain/bin/bitfeed", "cannot run");
    }
    // Reading the capture also ends it, so each round starts one capture and reads it once.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), failure.line) << failure.what;
    EXPECT_EQ(status, host::kExitFailed) << failure.what;
  }
}

TEST(ProcessEntryTest, UnreachablePeerCarriesTheHint) {
  testing::internal::CaptureStderr();
  try {
    throw CORBA::TRANSIENT(omni::TRANSIENT_ConnectFailed, CORBA::COMPLETED_NO);
  } catch (...) {
    host::report_failure("symdump", "release");
  }
  const std::string line = testing::internal::GetCapturedStderr();
  // rfind from position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(line.rfind("symdump: release: ", 0), 0u) << line;
  EXPECT_NE(line.find("TRANSIENT"), std::string::npos) << line;
  EXPECT_NE(line.find("(is omniNames running?)\n"), std::string::npos) << line;
  // The first newline must also be the last character, so a hint put on a second line would fail
  // here.
  EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line: " << line;
}

}  // namespace
