# Installs the built tree into a fresh prefix and checks it the way a client
# module would use it:
#   1. libTeskFoundation exports nothing outside the namespaces Tesk and
#      nuvacore but the instantiations of std/Boost templates it cannot hide;
#   2. a client built with find_package(TeskFoundation) compiles (as C++20),
#      links and runs;
#   3. the same client built with the flags of `pkg-config TeskFoundation`
#      (which set no language standard) compiles as C++17 and as C++20,
#      links with the rpath the README gives and runs without LD_LIBRARY_PATH;
#   4. the README's example (UsingTheLibrary.cpp, which the README must hold
#      word for word) builds the same way, lists and reads a real directory,
#      and reports a missing directory and a missing file with exit 1;
#   5. the licence, the manual page and the bash completion are installed.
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
function(pkg_config out)
    execute_process(COMMAND "${PKG_CONFIG_EXECUTABLE}" ${ARGN} TeskFoundation
        RESULT_VARIABLE result OUTPUT_VARIABLE answer ERROR_VARIABLE errors OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "pkg-config ${ARGN} TeskFoundation failed: ${errors}")
    endif()
    set(${out} "${answer}" PARENT_SCOPE)
endfunction()
pkg_config(pc_flags --cflags --libs)
pkg_config(pc_libdir --variable=libdir)
message(STATUS "pkg-config --cflags --libs TeskFoundation: ${pc_flags}")
if(NOT pc_flags MATCHES "-I${prefix}/")
    message(FATAL_ERROR "pkg-config points outside the installed prefix: ${pc_flags}")
endif()
if(pc_flags MATCHES "-std=")
    message(FATAL_ERROR "pkg-config sets a language standard, which overrides the client's own: ${pc_flags}")
endif()
if(NOT pc_libdir STREQUAL libdir)
    message(FATAL_ERROR "pkg-config --variable=libdir gives '${pc_libdir}', not the plain path '${libdir}'")
endif()
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
separate_arguments(extra_compile UNIX_COMMAND "${CLIENT_CXX_FLAGS}")
separate_arguments(extra_link UNIX_COMMAND "${CLIENT_LINK_FLAGS}")

# As the README says: the rpath from pkg-config, for a prefix the loader does not search.
function(build_with_pkg_config what source program standard)
    run_step("${what}: build as C++${standard}"
        "${CXX_COMPILER}" -std=c++${standard} -Wall -Wextra -Werror ${extra_compile} "${source}" -o "${program}"
        ${pc_flags} "-Wl,-rpath,${pc_libdir}" ${extra_link})
endfunction()
foreach(standard 17 20)
    set(pc_client "${WORK_DIR}/pkg-config-client-cxx${standard}")
    build_with_pkg_config("pkg-config client" "${client_source}/main.cpp" "${pc_client}" ${standard})
    run_step("pkg-config client (C++${standard}): run" ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH "${pc_client}")
    message(STATUS "${step_output}")
endforeach()

# ------------------------------------------------------------------ the README's example
set(example_source "${SOURCE_DIR}/Tests/Fixtures/InstalledPackage/UsingTheLibrary.cpp")
file(READ "${example_source}" example_text)
file(READ "${SOURCE_DIR}/README.md" readme_text)
string(FIND "${readme_text}" "${example_text}" example_at)
if(example_at EQUAL -1)
    message(FATAL_ERROR "README.md does not hold ${example_source} word for word: copy the file into its "
        "\"Using the library\" section")
endif()
set(example "${WORK_DIR}/using-the-library")
build_with_pkg_config("README example" "${example_source}" "${example}" 20)
set(example_dir "${WORK_DIR}/example-dir")
file(MAKE_DIRECTORY "${example_dir}/sub")
file(WRITE "${example_dir}/notes.txt" "first line\nsecond line\n")
run_step("README example: run" ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH "${example}" "${example_dir}")
foreach(expected "${example_dir}/notes.txt\n" "${example_dir}/sub\n" "notes: first line\n")
    string(FIND "${step_output}" "${expected}" found)
    if(found EQUAL -1)
        message(FATAL_ERROR "README example: '${expected}' missing from its output:\n${step_output}")
    endif()
endforeach()
# Its failures: a directory that does not exist (the listing's exception) and
# one without notes.txt (a Result) each end in a message and exit 1, not an abort.
file(MAKE_DIRECTORY "${WORK_DIR}/no-notes")
foreach(case "missing|${WORK_DIR}/does-not-exist|cannot list .*does-not-exist: Directory no longer exists"
              "no notes|${WORK_DIR}/no-notes|cannot open .*no-notes/notes.txt: [A-Za-z]")
    string(REPLACE "|" ";" case "${case}")
    list(GET case 0 what)
    list(GET case 1 operand)
    list(GET case 2 expected)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH "${example}" "${operand}"
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT result STREQUAL "1" OR NOT output MATCHES "${expected}")
        message(FATAL_ERROR "README example, ${what}: expected exit 1 and '${expected}', got ${result}:\n${output}")
    endif()
    message(STATUS "README example, ${what}: ${output}")
endforeach()

# ------------------------------------------------------------------ licence, manual, completion
set(installed_files "${prefix}/include/TeskFoundation/LICENSE")
if(EXISTS "${BINARY_DIR}/bin/tesk")
    list(APPEND installed_files "${prefix}/share/man/man1/tesk.1.gz" "${prefix}/share/bash-completion/completions/tesk")
endif()
foreach(installed IN LISTS installed_files)
    if(NOT EXISTS "${installed}")
        message(FATAL_ERROR "install: ${installed} is missing")
    endif()
endforeach()
message(STATUS "installed: ${installed_files}")
