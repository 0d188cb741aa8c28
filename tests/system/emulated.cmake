# The system tests of the real hub on an ARM build: learning, relay, the clients it forgets, the
# control channel and the companion programs' command lines, driven by the native build's
# system_hub_test. Skipped, saying why, where this machine cannot run ARM programs by exec.
set(KELBRIN_NATIVE_BUILD "" CACHE PATH "Build folder of the native linux preset whose system_hub_test drives this build's programs")
if(NOT KELBRIN_NATIVE_BUILD)
  return()
endif()

set(emulation ${PROJECT_SOURCE_DIR}/tests/arm/emulation.sh)
add_test(NAME ${KELBRIN_SUITE}.system.emulation COMMAND ${emulation} register)
set_tests_properties(${KELBRIN_SUITE}.system.emulation PROPERTIES FIXTURES_SETUP emulation SKIP_RETURN_CODE 77)

# systemd's own behaviours are the restart bench's; Windows' are the Windows build's. QEMU's user
# mode (7.2) hands the hub no report from a socket's error queue (MSG_ERRQUEUE), so the cases of
# ICMP reports run natively only; forgetting a client whose heartbeats stopped is the hub's unit
# tests', which run here too.
set(filter "HubTest.*:ControlTest.*:ToolsTest.*:-HubTest.UnderSystemd*:ControlTest.EveryCounterShowsWhatCausedIt:ControlTest.AClientWhoseSocketClosedIsGoneAfterTheNextMessageWhereTheSystemNamesIt")
add_test(NAME ${KELBRIN_SUITE}.system.linux COMMAND ${emulation} run
  ${KELBRIN_NATIVE_BUILD}/tests/system/system_hub_test --gtest_filter=${filter})
set_tests_properties(${KELBRIN_SUITE}.system.linux PROPERTIES TIMEOUT 900 SKIP_RETURN_CODE 77
  FIXTURES_REQUIRED emulation
  ENVIRONMENT "KELBRIN_PROGRAM=$<TARGET_FILE:kelbrin>;KELBRIN_CTL=$<TARGET_FILE:kelbrin-ctl>;KELBRIN_SEND=$<TARGET_FILE:kelbrin-send>;KELBRIN_WATCH=$<TARGET_FILE:kelbrin-watch>;KELBRIN_MQTT=$<TARGET_FILE:kelbrin-mqtt>;${KELBRIN_QEMU_ENVIRONMENT}")
