/*
 * Puts CORBA exceptions into words by downcasting them to the system exceptions of interest and
 * reading their minor codes. One path gives the bare name and code, for a failed call in general;
 * the other picks a plain sentence for an undelivered message and appends the code. Nothing here
 * makes a call, so the caller must find out beforehand whether the receiver still answers.
 */
#include "framework/corba_error.h"

namespace sca {

namespace {

// The minor code's text, or the exception's name when there is none.
std::string code_of(const CORBA::Exception& error) {
  if (const auto* system = CORBA::SystemException::_downcast(&error))
    if (const char* minor = system->NP_minorString()) return minor;
  return error._name();
}

std::string plain_words(const CORBA::Exception& error, std::size_t message_bytes,
                        bool receiver_answers) {
  const std::string message = "message of " + std::to_string(message_bytes) + " bytes";
  // Only the size limits are told apart here; a MARSHAL with another minor code falls through to
  // the last line, as a user exception does.
  if (const auto* marshal = CORBA::MARSHAL::_downcast(&error)) {
    if (marshal->minor() == omni::MARSHAL_MessageSizeExceedLimitOnServer)
      return message + " is larger than the receiver accepts";
    if (marshal->minor() == omni::MARSHAL_MessageSizeExceedLimitOnClient ||
        marshal->minor() == omni::MARSHAL_SequenceIsTooLong)
      return message + " is larger than this program may send";
  }
  if (CORBA::COMM_FAILURE::_downcast(&error) != nullptr) {
    // The same exception has two readings, and only receiver_answers decides between them.
    if (receiver_answers) return message + " is larger than the receiver accepts";
    return "the connection to the receiver broke";
  }
  // Must come before the TRANSIENT test: a timeout can itself be a TRANSIENT and would otherwise
  // be reported as an unreachable receiver.
  if (timed_out(error)) return "the receiver did not answer in time";
  if (CORBA::TRANSIENT::_downcast(&error) != nullptr) return "the receiver cannot be reached";
  if (CORBA::OBJECT_NOT_EXIST::_downcast(&error) != nullptr) return "the receiver no longer exists";
  return "the receiver refused it";
}

}  // namespace

std::string failure_line(const std::string& who, const std::string& what,
                         const CORBA::Exception& error) {
  return who + ": " + what + ": " + describe(error);
}

std::string describe(const CORBA::Exception& error) {
  std::string text = error._name();
  if (const auto* system = CORBA::SystemException::_downcast(&error)) {
    if (const char* minor = system->NP_minorString()) {
      text += " (";
      text += minor;
      text += ")";
    }
  }
  return text;
}

bool timed_out(const CORBA::Exception& error) {
  // A timeout has two forms: the TIMEOUT exception, or TRANSIENT with the minor code for a call
  // that timed out.
  if (CORBA::TIMEOUT::_downcast(&error) != nullptr) return true;
  const auto* transient = CORBA::TRANSIENT::_downcast(&error);
  return transient != nullptr && transient->minor() == omni::TRANSIENT_CallTimedout;
}

bool connection_broke(const CORBA::Exception& error) {
  return CORBA::COMM_FAILURE::_downcast(&error) != nullptr;
}

std::string delivery_failure(const CORBA::Exception& error, std::size_t message_bytes,
                             bool receiver_answers) {
  return plain_words(error, message_bytes, receiver_answers) + " (" + code_of(error) + ")";
}

}  // namespace sca
