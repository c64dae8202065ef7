// The transport with an incomplete simulator module beside it (the stand-in of
// tests/fixtures/badSimModule.cpp lacks ismExit): the module is not used and nothing of it is
// called; requests take the kernel path.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>

#include "fixtures/simFixture.h"
#include "src/devIo.h"

TEST(IncompleteSimulatorModule, IsNotUsedAndNeverCalled) {
  simFixture::Module module;
  ASSERT_TRUE(module.loaded());
  {
    DevIO io(true);
    EXPECT_FALSE(io.isSimulator());
    EXPECT_EQ(simFixture::send(io), 1u);  // no driver here either
    EXPECT_EQ(DevIO::currentChannel(), 0) << "the port search ran through and started over";
  }
  EXPECT_EQ(module.counts().inits, 0);
  EXPECT_EQ(module.counts().requests, 0);
}

TEST(IncompleteSimulatorModule, AModuleInTheWorkingFolderIsNotTaken) {
  // The complete stand-in sits in the working folder; only the library's own folder counts.
  const std::filesystem::path goodFolder =
      std::filesystem::path(simFixture::programFolder()).parent_path().parent_path() / "goodSimModule";
  ASSERT_TRUE(std::filesystem::exists(goodFolder / "DriverSim.dll") || std::filesystem::exists(goodFolder / "DriverSim.so"));
  std::filesystem::current_path(goodFolder);
  DevIO io(true);
  EXPECT_FALSE(io.isSimulator());
}
