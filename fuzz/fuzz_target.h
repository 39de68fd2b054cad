// SPDX-License-Identifier: MIT
// The entry point that every fuzz target defines, shared by libFuzzer and the replay driver.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
