# The stand-in libraries under Support/<lib>/ are built alike: a shared library
# from src/*.cpp with hidden symbols, include/ as its public headers (installed
# under TeskFoundation/), and one GoogleTest program for each tests/*Tests.cpp.

# tesk_add_support_library(NAME): the library NAME from the calling folder's src/.
function(tesk_add_support_library name)
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
    add_library(${name} SHARED ${sources})
    set_target_properties(${name} PROPERTIES
        VERSION ${PROJECT_VERSION}
        SOVERSION ${PROJECT_VERSION_MAJOR}
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON)
    target_include_directories(${name}
        PUBLIC
            $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
            $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/TeskFoundation>
        PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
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
