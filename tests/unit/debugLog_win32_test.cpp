// Unit texts are lower-cased in the process's code page, not only in ASCII: an accented unit name
// must match the same name in an include or exclude list, which is lower-cased the same way.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "Shared/debugLog.h"

TEST(DebugLogWin32, UnitTextsAreLowerCasedInTheProcessCodePage) {
  std::string unit = ".\\SRC\\\xC9TAT\\Port\xC0.cpp";
  std::string expected = unit;
  ::CharLowerBuffA(&expected[0], static_cast<DWORD>(expected.size()));
  if (expected.find('\xC9') != std::string::npos) GTEST_SKIP() << "this code page has no lower case of 0xC9";

  char text[64] = {};
  debugUnitText(unit.c_str(), text, sizeof(text));
  EXPECT_EQ(std::string(text), expected);
  EXPECT_EQ(std::string(text).substr(0, 6), ".\\src\\");
}
