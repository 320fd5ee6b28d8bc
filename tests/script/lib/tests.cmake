# Helpers shared by tests/module and tests/script: script tests run by
# kx4test.exe under wine, with check.js loaded first.
set(KX4_CHECK_JS ${CMAKE_CURRENT_LIST_DIR}/check.js)
set(KX4_RUN_CHECK ${CMAKE_CURRENT_LIST_DIR}/run_check.sh)

# kx4test check.js <script>; passes when the script's done() found no failure.
function(kx4_script_test name script)
  kx4_wine_test(${name} $<TARGET_FILE:kx4test> ${KX4_CHECK_JS} ${script})
endfunction()

# The same through run_check.sh, which also checks the exit code and the
# printed lines: kx4_checked_test(name <run_check options>... -- <program> <args>...).
function(kx4_checked_test name)
  add_test(NAME ${name} COMMAND ${KX4_RUN_CHECK} ${ARGN})
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine ENVIRONMENT "${KX4_WINE_ENV}")
endfunction()

# kx4_packed_app(<apps dir> <name> <out dir> [AS <exe name>] [kx4pack build options...]):
# <apps dir>/<name>/ with check.js as scripts/check.js, packed onto kx4.exe
# as <out dir>/bin/<name>.exe (or <exe name>.exe, to pack one folder in
# two ways), every entry with the same time (which tests check). Extra
# options go to kx4pack build; files named by DEPENDS after them are
# further dependencies, and targets named by MODULES after them travel in
# the package as bin/<their file name>.
function(kx4_packed_app apps name out)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "AS" "DEPENDS;MODULES")
  set(exe ${name})
  if(arg_AS)
    set(exe ${arg_AS})
  endif()
  set(copy_modules)
  foreach(module ${arg_MODULES})
    list(APPEND copy_modules COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${module}> ${out}/stage/${exe}/bin/)
  endforeach()
  file(GLOB_RECURSE app_files CONFIGURE_DEPENDS ${apps}/${name}/*)
  set(stage ${out}/stage/${exe})
  set(kx4pack ${PROJECT_SOURCE_DIR}/tools/kx4pack.py)
  add_custom_command(OUTPUT ${out}/bin/${exe}.exe
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage}
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${apps}/${name} ${stage}
    COMMAND ${CMAKE_COMMAND} -E copy ${KX4_CHECK_JS} ${stage}/scripts/check.js
    COMMAND ${CMAKE_COMMAND} -E make_directory ${stage}/bin ${out}/bin
    ${copy_modules}
    COMMAND ${Python3_EXECUTABLE} ${kx4pack} build ${arg_UNPARSED_ARGUMENTS} --exe $<TARGET_FILE:kx4>
            --from ${stage} --time 1234567890000 -o ${out}/bin/${exe}.exe
    DEPENDS kx4 ${app_files} ${kx4pack} ${KX4_CHECK_JS} ${arg_DEPENDS} ${arg_MODULES}
    VERBATIM)
endfunction()
