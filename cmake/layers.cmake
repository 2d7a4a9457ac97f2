# The layers of the programs, each an object library with the layers it stands on declared, so
# that a binary links a layer together with those layers and nothing else: code of a layer that
# reaches up a floor (or sideways to a layer it does not declare) leaves its symbols undefined,
# and the build fails.
#
#   platform                   the system only
#   runtime                    platform
#   console, files             runtime, platform
#   driver                     console, files, runtime, platform
#
# The outside programs in tools/ stand on platform alone (archex_platform_archive).
#
# The includes are held to the same stack before anything compiles (archex_check_includes), so
# that a header-only use of a layer not declared fails too.

# archex_layer(NAME [DEPENDS LAYER...] [LIBS LIB...]): the object library archex_NAME from the
# *.cc files of NAME/ and its folders (but testing/, the test doubles' own library), standing on
# the layers DEPENDS names (each defined before it) and on the libraries LIBS names. Its *_test.cc
# are the unit-test binary NAME_tests, which links the layer, the layers below it and
# archex_testing; its *_fuzz.cc are fuzz targets (archex_fuzz_target) linked the same way.
function(archex_layer name)
  cmake_parse_arguments(L "" "" "DEPENDS;LIBS" ${ARGN})
  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cc")
  set(sources "")
  set(tests "")
  set(fuzzers "")
  foreach(f IN LISTS all_sources)
    # testing/ below the layer (not a folder of that name above the tree) is the doubles' library.
    file(RELATIVE_PATH rel "${CMAKE_CURRENT_SOURCE_DIR}" "${f}")
    if(rel MATCHES "(^|/)testing/")
      continue()
    endif()
    if(f MATCHES "_test\\.cc$")
      list(APPEND tests "${f}")
    elseif(f MATCHES "_fuzz\\.cc$")
      list(APPEND fuzzers "${f}")
    elseif(f MATCHES "_main\\.cc$")
      # A program's main: built by the layer's own CMakeLists.
    else()
      list(APPEND sources "${f}")
    endif()
  endforeach()
  add_library(archex_${name} OBJECT ${sources})
  set_target_properties(archex_${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)

  # The layer and every layer below it, in link order.
  set(stack archex_${name})
  foreach(d IN LISTS L_DEPENDS)
    get_property(below GLOBAL PROPERTY ARCHEX_LAYER_STACK_${d})
    if(NOT below)
      message(FATAL_ERROR "layer ${name} stands on ${d}, which is not defined before it")
    endif()
    target_link_libraries(archex_${name} PUBLIC archex_${d})
    list(APPEND stack ${below})
  endforeach()
  list(REMOVE_DUPLICATES stack)
  set_property(GLOBAL PROPERTY ARCHEX_LAYER_STACK_${name} ${stack})
  string(REPLACE "archex_" "" folders "${stack}")
  archex_check_includes(archex_${name} "${CMAKE_CURRENT_SOURCE_DIR}" ${folders})
  if(L_LIBS)
    target_link_libraries(archex_${name} PUBLIC ${L_LIBS})
  endif()

  if(tests)
    archex_test(${name}_tests SOURCES ${tests} LIBS ${stack})
  endif()
  foreach(f IN LISTS fuzzers)
    get_filename_component(fname "${f}" NAME_WE)
    archex_fuzz_target(${fname} "${f}" LIBS ${stack})
  endforeach()
endfunction()

# archex_check_includes(TARGET DIR FOLDER...): every source and header in DIR and its folders
# includes headers of the tree's code folders (platform/, runtime/, ..., tools/, tests/) only from
# the FOLDERs named; checked in every build and before TARGET compiles, again whenever one of
# them changes.
function(archex_check_includes target dir)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS "${dir}/*.cc" "${dir}/*.h")
  string(JOIN "|" allowed ${ARGN})
  set(script "${CMAKE_SOURCE_DIR}/cmake/check_includes.cmake")
  set(stamp "${CMAKE_CURRENT_BINARY_DIR}/${target}_includes.stamp")
  add_custom_command(
    OUTPUT "${stamp}"
    COMMAND ${CMAKE_COMMAND} "-DDIR=${dir}" "-DALLOWED=${allowed}" "-DSTAMP=${stamp}" -P "${script}"
    DEPENDS ${files} "${script}"
    COMMENT "Checking the includes of ${dir}"
    VERBATIM)
  add_custom_target(${target}_includes ALL DEPENDS "${stamp}")
  if(TARGET ${target})
    add_dependencies(${target} ${target}_includes)
  endif()
endfunction()

# archex_link_layer(TARGET LAYER): TARGET links LAYER and every layer below it.
function(archex_link_layer target layer)
  get_property(stack GLOBAL PROPERTY ARCHEX_LAYER_STACK_${layer})
  if(NOT stack)
    message(FATAL_ERROR "no layer ${layer}")
  endif()
  target_link_libraries(${target} PRIVATE ${stack})
endfunction()

# archex_fuzz_target(NAME SOURCE [SEEDS KIND] LIBS ...): the libFuzzer target NAME from SOURCE
# (built only with ARCHEX_FUZZ), linking archex_testing and LIBS. scripts/fuzz.sh runs every
# target so made, from the list the build writes (fuzz_targets.txt), on seeds of KIND:
#   corpus    the files of fuzz/corpus/NAME/ (the default)
#   zip       archives written by scripts/fuzz_seeds.py
#   zip-wrapped  the same archives, each inside the wrapping the target reads
function(archex_fuzz_target name source)
  cmake_parse_arguments(F "" "SEEDS" "LIBS" ${ARGN})
  if(NOT ARCHEX_FUZZ)
    return()
  endif()
  if(NOT F_SEEDS)
    set(F_SEEDS corpus)
  endif()
  if(NOT F_SEEDS MATCHES "^(corpus|zip|zip-wrapped)$")
    message(FATAL_ERROR "fuzz target ${name}: no seeds of kind ${F_SEEDS}")
  endif()
  add_executable(${name} "${source}")
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE archex_testing ${F_LIBS})
  set_property(GLOBAL APPEND PROPERTY ARCHEX_FUZZ_TARGETS "${name} ${F_SEEDS} $<TARGET_FILE:${name}>")
endfunction()

# The list scripts/fuzz.sh reads: one target a line, "NAME SEEDS BINARY". Called once, after
# every target is defined.
function(archex_write_fuzz_list)
  if(NOT ARCHEX_FUZZ)
    return()
  endif()
  get_property(targets GLOBAL PROPERTY ARCHEX_FUZZ_TARGETS)
  list(JOIN targets "\n" lines)
  file(GENERATE OUTPUT "${CMAKE_BINARY_DIR}/fuzz_targets.txt" CONTENT "${lines}\n")
endfunction()
