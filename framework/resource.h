#pragma once

#include <omniORB4/CORBA.h>

#include <string>

#include "framework/idl/CF.h"
#include "framework/property_table.h"

// The servant bases of an SCA resource. Each implements one CF interface with
// the framework's behaviour; a component derives from Resource_impl and
// overrides what it does differently.

class PropertySet_impl : public virtual POA_CF::PropertySet {
 public:
  void configure(const CF::Properties& configProperties) override;
  void query(CF::Properties& configProperties) override;

 protected:
  // The table configure matches against and query reads.
  sca::PropertyTable properties_;
};

class PortSupplier_impl : public virtual POA_CF::PortSupplier {
 public:
  CORBA::Object_ptr getPort(const char* name) override;  // no ports: UnknownPort
};

class LifeCycle_impl : public virtual POA_CF::LifeCycle {
 public:
  void initialize() override {}
  void releaseObject() override {}
};

class TestableObject_impl : public virtual POA_CF::TestableObject {
 public:
  // There are no built-in tests: every id raises CF::TestableObject::UnknownTest.
  void runTest(CORBA::ULong testid, CF::Properties& testValues) override;
};

class Resource_impl : public virtual POA_CF::Resource,
                      public PropertySet_impl,
                      public PortSupplier_impl,
                      public LifeCycle_impl,
                      public TestableObject_impl {
 public:
  explicit Resource_impl(const char* uuid);

  char* identifier() override;
  void start() override {}
  void stop() override {}

 private:
  const std::string identifier_;
};
