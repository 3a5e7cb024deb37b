# The stand-in libraries under Support/<lib>/ are built alike: objects from
# src/*.cpp with hidden symbols, made into a shared library (include/ as its
# public headers, installed under TeskFoundation/) and, for the statically
# linked tool (TESK_STATIC_TOOL), into a static one; and one GoogleTest program
# for each tests/*Tests.cpp.

# tesk_add_support_library(NAME [DEFINITIONS def...] [SUPPORT lib...]
#                          [PUBLIC lib...] [PRIVATE lib...] [STATIC_PRIVATE lib...]):
# NAMEObjects (where the sources compile: compile options go there), the
# shared library NAME and, with TESK_STATIC_TOOL, the static library
# NAMEStatic. SUPPORT names other stand-in libraries it builds on (their
# static forms go into NAMEStatic); PRIVATE libraries are linked into the
# shared form, STATIC_PRIVATE ones (the static archives of the same) into the
# static form.
function(tesk_add_support_library name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "DEFINITIONS;SUPPORT;PUBLIC;PRIVATE;STATIC_PRIVATE")
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
    add_library(${name}Objects OBJECT ${sources})
    set_target_properties(${name}Objects PROPERTIES
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON)
    target_include_directories(${name}Objects
        PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
        PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_compile_definitions(${name}Objects PRIVATE ${arg_DEFINITIONS})
    target_link_libraries(${name}Objects PUBLIC ${arg_SUPPORT} ${arg_PUBLIC} PRIVATE ${arg_PRIVATE})

    add_library(${name} SHARED $<TARGET_OBJECTS:${name}Objects>)
    set_target_properties(${name} PROPERTIES
        VERSION ${PROJECT_VERSION}
        SOVERSION ${PROJECT_VERSION_MAJOR})
    target_include_directories(${name} PUBLIC
        $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
        $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/TeskFoundation>)
    target_link_libraries(${name} PUBLIC ${arg_SUPPORT} ${arg_PUBLIC} PRIVATE ${arg_PRIVATE})

    if(TESK_STATIC_TOOL)
        add_library(${name}Static STATIC $<TARGET_OBJECTS:${name}Objects>)
        target_include_directories(${name}Static PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
        list(TRANSFORM arg_SUPPORT APPEND Static OUTPUT_VARIABLE static_support)
        target_link_libraries(${name}Static PUBLIC ${static_support} ${arg_PUBLIC} ${arg_STATIC_PRIVATE})
    endif()
endfunction()

# tesk_add_support_tests(NAME PREFIX [FIXTURES] [LIBRARIES lib...] [ENVIRONMENT var=value...]):
# when tests are built, the program PREFIX_<File> for each tests/<File>Tests.cpp of
# the calling folder, linked against NAME, GoogleTest and LIBRARIES. FIXTURES puts
# the shared test fixtures (Tests/Fixtures) that need nothing above NAME on its
# include path.
function(tesk_add_support_tests name prefix)
    if(NOT TESK_BUILD_TESTS)
        return()
    endif()
    cmake_parse_arguments(PARSE_ARGV 2 arg "FIXTURES" "" "LIBRARIES;ENVIRONMENT")
    find_package(GTest REQUIRED)
    include(GoogleTest)
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*Tests.cpp)
    foreach(test_source ${tests})
        get_filename_component(test_name ${test_source} NAME_WE)
        set(target ${prefix}_${test_name})
        add_executable(${target} ${test_source})
        target_link_libraries(${target} PRIVATE ${name} GTest::gtest GTest::gtest_main ${arg_LIBRARIES})
        if(arg_FIXTURES)
            target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/Tests)
        endif()
        if(arg_ENVIRONMENT)
            gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "${arg_ENVIRONMENT}")
        else()
            gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60)
        endif()
    endforeach()
endfunction()
