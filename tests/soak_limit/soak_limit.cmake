# The soak in robustness_test runs twice for SOAK_SECONDS (30 by default), so
# its limit grows with it: 900 s as set in tests/CMakeLists.txt, and three
# times the soak beyond the default.
if(DEFINED ENV{SOAK_SECONDS} AND "$ENV{SOAK_SECONDS}" MATCHES "^[0-9]+$")
  math(EXPR chain_soak_limit "900 + 3 * $ENV{SOAK_SECONDS}")
  set_tests_properties(robustness_test PROPERTIES TIMEOUT ${chain_soak_limit})
endif()
