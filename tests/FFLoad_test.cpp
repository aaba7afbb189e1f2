#include "FFLoad.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

TEST(FFLoad, BindsEveryExportFromTheSystem) {
  ASSERT_TRUE(LoadEngineLibrariesForTest()) << FFLoader().LastErrorText();
  EXPECT_TRUE(EngineLibrariesLoaded());
}
