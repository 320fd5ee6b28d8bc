# The HTTP client (http.request, http.requestSync) against real peers on
# 127.0.0.1: a Python HTTP/1.1 server (plain and over TLS) and
# openssl s_server -www, driven through client_peers.py. Included from
# tests/http/CMakeLists.txt.
include(${PROJECT_SOURCE_DIR}/tests/script/lib/tests.cmake)
set(http_client_here ${CMAKE_CURRENT_LIST_DIR})

function(kx4_http_client_test name script)
  add_test(NAME http.${name} COMMAND ${Python3_EXECUTABLE} ${http_client_here}/client_peers.py --timeout 280
    -- ${KX4_WINE_RUN} --timeout 260 $<TARGET_FILE:kx4test> ${KX4_CHECK_JS} ${http_client_here}/client_lib.js
       ${http_client_here}/${script})
  set_tests_properties(http.${name} PROPERTIES FIXTURES_REQUIRED wine ENVIRONMENT "${KX4_WINE_ENV}" TIMEOUT 300)
endfunction()

kx4_http_client_test(client client.js)
kx4_http_client_test(client_tls client_tls.js)
kx4_http_client_test(client_threads client_threads.js)
kx4_http_client_test(client_leaks client_leaks.js)
# Alone in the session: it counts the wine server's descriptors, which
# every process of the session moves.
set_tests_properties(http.client_leaks PROPERTIES RUN_SERIAL TRUE)
