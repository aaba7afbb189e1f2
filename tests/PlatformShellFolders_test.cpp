// The user's folders by their registry names, from the XDG folders.
#include "ShellFolders.h"

#include "AppTestSupport.h"

#include <gtest/gtest.h>

namespace {

// The user-dirs.dirs file written under the test config folder holds a comment line and one
// documents entry that uses $HOME. The expectations show that $HOME is expanded against the test
// home, that the lookup ignores case, and that Desktop, which has no entry in the file, and the
// empty name both come back as the home folder.
TEST(PlatformShellFolders, NamesMapToTheXdgFolders) {
  TTestUserFolders folders;
  WriteTextFile(folders.config().toStdString() + "/user-dirs.dirs",
                "# written by xdg-user-dirs-update\nXDG_DOCUMENTS_DIR=\"$HOME/My Papers\"\n");
  EXPECT_EQ(ShellFolderPath("AppData"), folders.config());
  EXPECT_EQ(ShellFolderPath("appdata"), folders.config());
  EXPECT_EQ(ShellFolderPath("Personal"), folders.home() + "/My Papers");
  EXPECT_EQ(ShellFolderPath("Desktop"), folders.home());
  EXPECT_EQ(ShellFolderPath(""), folders.home());
}

TEST(PlatformShellFolders, DefaultsWithoutXdgSettings) {
  TTestUserFolders folders;
  // With XDG_CONFIG_HOME set to nullopt and no user-dirs file written, both names fall back to
  // their defaults under home.
  TScopedEnv noConfig("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_EQ(ShellFolderPath("AppData"), folders.home() + "/.config");
  EXPECT_EQ(ShellFolderPath("Personal"), folders.home() + "/Documents");
}

}  // namespace
