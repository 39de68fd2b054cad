# SPDX-License-Identifier: MIT
# The reference model, its coding loops and the side-by-side driver: a library that only the
# tests and the model fuzz target link. Included from tests/ and fuzz/, defined once.
include_guard(GLOBAL)

add_library(reference_model STATIC
  ${CMAKE_CURRENT_LIST_DIR}/reference_model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reference_codec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/model_differential.cpp)
target_include_directories(reference_model PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(reference_model PUBLIC tuq_static)
