# SPDX-License-Identifier: MIT
# The reference model, its coding loops and the side-by-side driver: a library that only the
# tests and the model fuzz target link. Included from tests/ and fuzz/, defined once.
include_guard(GLOBAL)

# The model's inspection and single-node operations (core/model_testing.h), which only the tests
# and tools link: they are no part of libtuq. Built with the same form of the scans as the library,
# whose inline pieces it shares.
add_library(tuq_model_testing STATIC ${PROJECT_SOURCE_DIR}/core/model_testing.cpp)
target_link_libraries(tuq_model_testing PUBLIC tuq_static)
if(NOT TUQ_SIMD)
  target_compile_definitions(tuq_model_testing PRIVATE TUQ_NO_SIMD)
endif()

add_library(reference_model STATIC
  ${CMAKE_CURRENT_LIST_DIR}/reference_model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reference_codec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/model_differential.cpp)
target_include_directories(reference_model PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(reference_model PUBLIC tuq_model_testing)
