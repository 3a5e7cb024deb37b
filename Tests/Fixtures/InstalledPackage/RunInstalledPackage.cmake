# Installs the built tree into a fresh prefix and checks it the way a client
# module would use it:
#   1. libTeskFoundation exports nothing outside the namespaces Tesk and
#      nuvacore but the instantiations of std/Boost templates it cannot hide;
#   2. a client built with find_package(TeskFoundation) compiles (as C++20),
#      links and runs;
#   3. the same client built with the flags of `pkg-config TeskFoundation`
#      compiles (as the .pc file says, C++17), links and runs.
#
# Run as: cmake -DSOURCE_DIR=... -DBINARY_DIR=... -DWORK_DIR=... -DGENERATOR=...
#   [-DMAKE_PROGRAM=...] [-DCXX_COMPILER=...] [-DBUILD_TYPE=...]
#   [-DCLIENT_CXX_FLAGS="..."] [-DCLIENT_LINK_FLAGS="..."]  (the tree's sanitizer flags)
#   -P RunInstalledPackage.cmake
cmake_minimum_required(VERSION 3.25)

foreach(required SOURCE_DIR BINARY_DIR WORK_DIR GENERATOR)
    if(NOT DEFINED ${required} OR "${${required}}" STREQUAL "")
        message(FATAL_ERROR "RunInstalledPackage: ${required} is not set")
    endif()
endforeach()
if(NOT CXX_COMPILER)
    set(CXX_COMPILER c++)
endif()
if(NOT BUILD_TYPE)
    set(BUILD_TYPE Debug)
endif()

set(prefix "${WORK_DIR}/prefix")
set(client_source "${SOURCE_DIR}/Tests/Fixtures/InstalledPackage/client")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

function(run_step what)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${what} failed (${result}):\n${output}")
    endif()
    message(STATUS "${what}: done")
    set(step_output "${output}" PARENT_SCOPE)
endfunction()

# ------------------------------------------------------------------ install
run_step("install" ${CMAKE_COMMAND} --install "${BINARY_DIR}" --prefix "${prefix}")

file(GLOB_RECURSE tesk_library "${prefix}/*/libTeskFoundation.so")
file(GLOB_RECURSE nuvacore_library "${prefix}/*/libnuvacore.so")
file(GLOB_RECURSE pc_file "${prefix}/*/pkgconfig/TeskFoundation.pc")
file(GLOB_RECURSE config_file "${prefix}/*/TeskFoundationConfig.cmake")
foreach(installed tesk_library nuvacore_library pc_file config_file)
    list(LENGTH ${installed} count)
    if(NOT count EQUAL 1)
        message(FATAL_ERROR "install: expected one ${installed}, found '${${installed}}'")
    endif()
endforeach()
get_filename_component(libdir "${tesk_library}" DIRECTORY)
get_filename_component(pc_dir "${pc_file}" DIRECTORY)

# ------------------------------------------------------------------ exported symbols
# Decided on the mangled names. Allowed:
#  - entities of the namespaces Tesk and nuvacore, also behind a special-name
#    prefix (vtable, typeinfo, typeinfo name, VTT, thunks, guard variables,
#    thread-local wrappers) and local statics of their functions;
#  - the one global function of the interface, by name;
#  - vague-linkage instantiations (weak, or unique objects) of the standard
#    library's and Boost's templates and inline functions used inside the
#    library. Hidden visibility cannot hide these (those headers give their
#    namespaces default visibility), and some must stay shared by the whole
#    process: locale facet ids (std::ctype<unsigned short>::id of the UTF-16
#    streams) and Boost.System's category singletons are unique objects that
#    would split into per-module copies if the library hid them.
# Everything else fails: a strong definition outside the library's namespaces,
# or anything of another namespace or of none.
set(special "(T[VITS]|TT|Th[n0-9]+_|Tv[n0-9]+_[n0-9]+_|Tc[hvn0-9_]+|GV|GR[^_]*_?|TW|TH)?")
set(own_names "^_Z${special}Z?N[rVKO]*(4Tesk|8nuvacore)")
set(global_function "^_Z${special}Z?52TeskGetGlobalCriticalSectionForSingletonConstructionv")
set(linker_symbols "^(_init|_fini|_edata|_end|__bss_start)$|^__odr_asan[._]")
set(template_libraries "^_Z${special}Z?N?[rVKO]*(St|Sa|Sb|Ss|Si|So|Sd|9__gnu_cxx|5boost)")

execute_process(COMMAND nm -D --defined-only --format=posix "${tesk_library}"
    RESULT_VARIABLE result OUTPUT_VARIABLE listing ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "nm ${tesk_library} failed: ${errors}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(offenders "")
set(own 0)
set(vague 0)
foreach(line IN LISTS lines)
    if(NOT line MATCHES "^([^ ]+) ([A-Za-z]) ")
        continue()
    endif()
    set(type "${CMAKE_MATCH_2}")
    string(REGEX REPLACE "@.*" "" symbol "${CMAKE_MATCH_1}")
    if(symbol MATCHES "${own_names}" OR symbol MATCHES "${global_function}" OR symbol MATCHES "${linker_symbols}")
        math(EXPR own "${own} + 1")
    elseif(type MATCHES "^[WVu]$" AND symbol MATCHES "${template_libraries}")
        math(EXPR vague "${vague} + 1")
    else()
        list(APPEND offenders "${symbol} (${type})")
    endif()
endforeach()
if(offenders)
    string(REPLACE ";" "\n" mangled "${offenders}")
    file(WRITE "${WORK_DIR}/offenders.txt" "${mangled}\n")
    execute_process(COMMAND c++filt INPUT_FILE "${WORK_DIR}/offenders.txt" OUTPUT_VARIABLE demangled)
    list(LENGTH offenders bad)
    message(FATAL_ERROR "${tesk_library} exports ${bad} symbol(s) outside the library's namespaces:\n${demangled}")
endif()
message(STATUS "exports: ${own} of the library's namespaces, ${vague} template instantiations of std/Boost, nothing else")

# ------------------------------------------------------------------ find_package client
set(cmake_client_build "${WORK_DIR}/cmake-client")
set(configure_args
    -S "${client_source}" -B "${cmake_client_build}" -G "${GENERATOR}"
    "-DCMAKE_PREFIX_PATH=${prefix}"
    "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
    "-DCMAKE_BUILD_TYPE=${BUILD_TYPE}"
    -DCMAKE_CXX_STANDARD=20
    -DCMAKE_CXX_STANDARD_REQUIRED=ON
    "-DCMAKE_CXX_FLAGS=-Wall -Wextra -Werror ${CLIENT_CXX_FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${CLIENT_LINK_FLAGS}")
if(MAKE_PROGRAM)
    list(APPEND configure_args "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}")
endif()
run_step("find_package client: configure" ${CMAKE_COMMAND} ${configure_args})
run_step("find_package client: build" ${CMAKE_COMMAND} --build "${cmake_client_build}")
run_step("find_package client: run" "${cmake_client_build}/tesk-client")
message(STATUS "${step_output}")

# ------------------------------------------------------------------ pkg-config client
find_program(PKG_CONFIG_EXECUTABLE NAMES pkg-config pkgconf REQUIRED)
set(ENV{PKG_CONFIG_PATH} "${pc_dir}")
execute_process(COMMAND "${PKG_CONFIG_EXECUTABLE}" --cflags --libs TeskFoundation
    RESULT_VARIABLE result OUTPUT_VARIABLE pc_flags ERROR_VARIABLE errors OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "pkg-config TeskFoundation failed: ${errors}")
endif()
if(NOT pc_flags MATCHES "-I${prefix}/")
    message(FATAL_ERROR "pkg-config points outside the installed prefix: ${pc_flags}")
endif()
message(STATUS "pkg-config --cflags --libs TeskFoundation: ${pc_flags}")
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
separate_arguments(extra_compile UNIX_COMMAND "${CLIENT_CXX_FLAGS}")
separate_arguments(extra_link UNIX_COMMAND "${CLIENT_LINK_FLAGS}")
set(pc_client "${WORK_DIR}/pkg-config-client")
run_step("pkg-config client: build"
    "${CXX_COMPILER}" -Wall -Wextra -Werror ${extra_compile} "${client_source}/main.cpp" -o "${pc_client}"
    ${pc_flags} ${extra_link})
run_step("pkg-config client: run" ${CMAKE_COMMAND} -E env "LD_LIBRARY_PATH=${libdir}" "${pc_client}")
message(STATUS "${step_output}")
