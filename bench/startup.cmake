# SPDX-License-Identifier: GPL-3.0-or-later
# Peer of the start-up measurement (bench/startup.sh): a bare Qt main window.
if(TARGET corvix-viewer)
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
  add_executable(startup_peer ${CMAKE_CURRENT_LIST_DIR}/startup_peer.cpp)
  target_link_libraries(startup_peer PRIVATE Qt6::Widgets)
  corvix_warnings(startup_peer)
endif()
