# kx4_delay_import(<target> <dll> <link-scope>)
#
# Links <target> to the system DLL <dll> (say advapi32) so that the DLL is
# loaded at the first call of one of its functions instead of at start-up.
# Under wine, each DLL loaded at start costs time and resident memory, and
# most applications never call what kx4.exe needs advapi32 for (registry,
# services, privileges). The delay-import library is made at build time
# from MinGW's own import library by cmake/delay_lib.py, which says why it
# is more than a dlltool call. Every delay-loaded DLL goes through here;
# the test delay_slots checks every address slot of what is built.
function(kx4_delay_import target dll scope)
  find_library(import_lib NAMES lib${dll}.a REQUIRED NO_CACHE)
  set(lib ${CMAKE_CURRENT_BINARY_DIR}/lib${dll}_delay.a)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(x86 --x86)
  endif()
  add_custom_command(OUTPUT ${lib}
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/delay_lib.py
            ${CMAKE_NM} ${CMAKE_DLLTOOL} ${CMAKE_OBJCOPY} ${import_lib} ${dll}.dll ${lib} ${x86}
    DEPENDS ${PROJECT_SOURCE_DIR}/cmake/delay_lib.py ${import_lib}
    COMMENT "Delay-import library of ${dll}.dll")
  add_custom_target(${target}_${dll}_delay DEPENDS ${lib})
  add_dependencies(${target} ${target}_${dll}_delay)
  # delayimp: the loader that resolves the first call.
  target_link_libraries(${target} ${scope} ${lib} delayimp)
endfunction()
