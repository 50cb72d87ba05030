# One static library per layer. Sources are every .cpp below the layer's
# folder; DEPENDS names the layers below it.
function(kelvane_layer name dir)
  cmake_parse_arguments(L "" "" "DEPENDS;LIBS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${dir}/*.cpp")
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(${name} PUBLIC ${L_DEPENDS} ${L_LIBS})
    kelvane_unity(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(${name} INTERFACE ${L_DEPENDS} ${L_LIBS})
  endif()
endfunction()

# Unity build for a target when KELVANE_UNITY_BUILD is on. Sources that must
# stay separate units (file-scope using-directives, per-file compile options)
# carry SKIP_UNITY_BUILD_INCLUSION. The batches include their sources by
# relative path (CMake 3.32 and later), so a compiler cache serves every
# checkout of the tree, not only the one that filled it.
function(kelvane_unity target)
  if(KELVANE_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON
      UNITY_BUILD_BATCH_SIZE ${KELVANE_UNITY_BATCH_SIZE}
      UNITY_BUILD_RELOCATABLE ON)
  endif()
endfunction()

# Precompiled headers for a target when KELVANE_PRECOMPILE_HEADERS is on.
function(kelvane_precompile target)
  if(KELVANE_PRECOMPILE_HEADERS)
    target_precompile_headers(${target} PRIVATE ${ARGN})
  endif()
endfunction()

# The standard headers that nearly every unit includes.
set(KELVANE_PCH_STD
  <algorithm> <array> <atomic> <bit> <cmath> <compare> <concepts> <cstddef>
  <cstdint> <cstdio> <cstdlib> <cstring> <functional> <initializer_list>
  <iterator> <limits> <map> <memory> <mutex> <numbers> <optional> <set>
  <span> <sstream> <string> <string_view> <tuple> <type_traits>
  <unordered_map> <unordered_set> <utility> <variant> <vector>)
