// The test harness itself: every test binary must run inside its own
// temporary home, or a test could damage the user's real settings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/TestEnvironment.h"

TEST(TestEnvironment, HomeAndXdgFoldersPointIntoTheTemporaryRoot) {
  const std::string root = velmarod::test::TestRoot().string();
  for (const char* var : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
    const char* value = std::getenv(var);
    ASSERT_NE(value, nullptr) << var;
    EXPECT_EQ(std::string(value).rfind(root, 0), 0u) << var << "=" << value;
  }
}
