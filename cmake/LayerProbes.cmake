# The layers' include rule, held by a test: for each layer and each layer
# above it, a source in the lower layer that includes a header of the upper
# one. None may build; each must fail because the header is not found.
set(probe_list)
set(below)
foreach(layer ${layers})
  file(GLOB headers RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/src
       ${CMAKE_CURRENT_SOURCE_DIR}/src/${layer_folder_${layer}}/*.h)
  list(GET headers 0 header)
  set(header_${layer} ${header})
  foreach(lower ${below})
    set(probe layer_probe_${lower}_includes_${layer})
    set(source ${CMAKE_BINARY_DIR}/layer_probes/${probe}.cpp)
    file(CONFIGURE OUTPUT ${source} CONTENT "#include \"${header}\"\n")
    add_library(${probe} OBJECT EXCLUDE_FROM_ALL ${source})
    target_link_libraries(${probe} PRIVATE daytally_${lower})
    list(APPEND probe_list "${probe}=${header}")
  endforeach()
  list(APPEND below ${layer})
endforeach()
# Above the DOS run-time the host is not seen at all: a source of serial,
# doorkit, report or the board tool that includes a host header must not build.
list(FIND layers dos dos_index)
math(EXPR above_dos "${dos_index} + 1")
list(SUBLIST layers ${above_dos} -1 upper_layers)
list(TRANSFORM upper_layers PREPEND daytally_)
foreach(target ${upper_layers} daytally_boardlib)
  string(REPLACE daytally_ "" upper ${target})
  set(probe layer_probe_${upper}_includes_host)
  set(source ${CMAKE_BINARY_DIR}/layer_probes/${probe}.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "#include \"${header_host}\"\n")
  add_library(${probe} OBJECT EXCLUDE_FROM_ALL ${source})
  target_link_libraries(${probe} PRIVATE ${target})
  list(APPEND probe_list "${probe}=${header_host}")
endforeach()
add_test(NAME layers_include_only_downward
         COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} "-DPROBES=${probe_list}"
                 -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/layer_probe_run.cmake)
set_tests_properties(layers_include_only_downward PROPERTIES TIMEOUT 300)
