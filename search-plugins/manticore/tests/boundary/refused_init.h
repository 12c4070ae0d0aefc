// A configuration init must refuse: with `message` from the handle's own
// reading, and, through the loaded library, with no handle and that message
// as the one line on standard error.
#pragma once

#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "boundary/handle.h"
#include "loaded_plugin.h"

namespace msp::boundary::testing {

inline void expect_init_refused(const std::string& config, const std::string& message) {
  auto handle = make_handle(config.c_str());
  ASSERT_FALSE(handle);
  EXPECT_EQ(handle.error().message, message);
  FdCapture err(STDERR_FILENO);
  EXPECT_EQ(plugin().init(config.c_str()), nullptr);
  EXPECT_EQ(err.finish(), "[search-plugin] init failed: " + message + "\n");
}

}  // namespace msp::boundary::testing
