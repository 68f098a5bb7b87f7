# SPDX-License-Identifier: GPL-3.0-or-later
# The power-supply remote control: set value -> kvs-control-sim -> monitor value back in the
# window, against a bare D-Bus ping of the same peer on the same private bus.
if(TARGET corvix_kvs AND TARGET kvs-control-sim)
  add_executable(bench_kvs ${CMAKE_CURRENT_LIST_DIR}/kvs_round_trip.cpp)
  target_link_libraries(bench_kvs PRIVATE corvix_kvs)
  target_compile_definitions(bench_kvs PRIVATE KVS_CONTROL_SIM_PATH="$<TARGET_FILE:kvs-control-sim>")
  add_dependencies(bench_kvs kvs-control-sim)
  corvix_warnings(bench_kvs)
endif()
