# Where the app sends its requests. Fixed at build time: the shipped app has no run-time switch.
# The defaults point at the local demo panel (tools/demo-panel) so a plain build runs end to end.
set(TERVO_DEMO_PANEL_PORT 47800 CACHE STRING "Port of the local demo panel")
set(TERVO_DEMO_NODE_PORT 47801 CACHE STRING "Port of the demo panel's working node on 127.0.0.1")
set(TERVO_PANEL_BASE_URL "http://127.0.0.1:${TERVO_DEMO_PANEL_PORT}" CACHE STRING
    "Panel base URL: scheme, host and optional port, no trailing slash")
set(TERVO_VERSION_FILE_URL "${TERVO_PANEL_BASE_URL}/tervo.json" CACHE STRING
    "URL of the remote version file")

function(tervo_check_url name value)
    if(NOT value MATCHES "^(https?)://([^/:]+|\\[[^]]+\\])(:[0-9]+)?(/.*)?$")
        message(FATAL_ERROR "${name} is not an http(s) URL: ${value}")
    endif()
    set(scheme "${CMAKE_MATCH_1}")
    set(host "${CMAKE_MATCH_2}")
    if(scheme STREQUAL "http" AND NOT host MATCHES "^(127\\.[0-9.]+|localhost|\\[::1\\])$")
        message(FATAL_ERROR "${name} must use https unless its host is loopback: ${value}")
    endif()
endfunction()

tervo_check_url(TERVO_PANEL_BASE_URL "${TERVO_PANEL_BASE_URL}")
tervo_check_url(TERVO_VERSION_FILE_URL "${TERVO_VERSION_FILE_URL}")
if(TERVO_PANEL_BASE_URL MATCHES "/$")
    message(FATAL_ERROR "TERVO_PANEL_BASE_URL must not end in a slash: ${TERVO_PANEL_BASE_URL}")
endif()

# A build with tests whose panel is on loopback lets the end-to-end tests move the app's panel and engine
# controller to loopback ports found free at run time (TERVO_TEST_PANEL_PORT, TERVO_TEST_CONTROLLER_PORT).
# No other build has that switch, so neither has any deployment.
set(TERVO_TEST_PORT_SWITCH OFF)
set(loopback_url "^https?://(127\\.[0-9.]+|localhost|\\[::1\\])(:[0-9]+)?(/.*)?$")
if(TERVO_BUILD_TESTS AND TERVO_PANEL_BASE_URL MATCHES "${loopback_url}"
   AND TERVO_VERSION_FILE_URL MATCHES "${loopback_url}")
    set(TERVO_TEST_PORT_SWITCH ON)
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/buildconfig.h.in ${CMAKE_BINARY_DIR}/generated/buildconfig.h @ONLY)
