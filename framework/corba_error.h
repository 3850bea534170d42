#pragma once

#include <omniORB4/CORBA.h>

#include <cstddef>
#include <string>

namespace sca {

// One readable phrase for a CORBA exception: its name and, for system
// exceptions, omniORB's minor code text ("TRANSIENT (TRANSIENT_ConnectFailed)").
std::string describe(const CORBA::Exception& error);

// "WHO: WHAT: " and the exception described: the one line for a call that
// failed ("wavemold1: start failed: TRANSIENT (TRANSIENT_ConnectFailed)").
std::string failure_line(const std::string& who, const std::string& what,
                         const CORBA::Exception& error);

// The call ran out of time (a receiver that takes connections but does not answer).
bool timed_out(const CORBA::Exception& error);

// Why a message of message_bytes did not reach its receiver, in plain words
// with the CORBA code after them: "message of 2105020 bytes is larger than the
// receiver accepts (COMM_FAILURE_MarshalArguments)". receiver_answers says
// whether the receiver still answered after the failure: a receiver that
// closes the connection on a message and still answers refused the message
// itself, as an ORB does with one beyond its size limit (omniORB's default
// limit is 2 MiB), whether the sender was still sending it or already waiting
// for the reply.
std::string delivery_failure(const CORBA::Exception& error, std::size_t message_bytes,
                             bool receiver_answers);

// The connection broke under the call (COMM_FAILURE): then whether the
// receiver still answers tells a refused message from a receiver gone.
bool connection_broke(const CORBA::Exception& error);

}  // namespace sca
