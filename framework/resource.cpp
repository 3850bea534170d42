/*
 * Gives a resource its default behaviour: property calls go to the table, while port and test
 * requests are refused with an exception.
 */
#include "framework/resource.h"

void PropertySet_impl::configure(const CF::Properties& configProperties) {
  properties_.configure(configProperties);
}

void PropertySet_impl::query(CF::Properties& configProperties) {
  properties_.query(configProperties);
}

CORBA::Object_ptr PortSupplier_impl::getPort(const char*) { throw CF::PortSupplier::UnknownPort(); }

void TestableObject_impl::runTest(CORBA::ULong, CF::Properties&) {
  throw CF::TestableObject::UnknownTest();
}

Resource_impl::Resource_impl(const char* uuid) : identifier_(uuid) {}

// The caller frees the returned copy, as CORBA's C++ mapping requires.
char* Resource_impl::identifier() { return CORBA::string_dup(identifier_.c_str()); }
