// A few cases that exercise what the Windows build of the tests will lean on:
// GoogleTest and gmock themselves, Win32 events across std::threads, and
// the C runtime's formatting and text mode.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

namespace {

TEST(GtestSmoke, AssertionsAndMatchers) {
  const std::string text = "TX=SAA01SAB01P";
  EXPECT_EQ(text.size(), 14u);
  EXPECT_THAT(text, ::testing::StartsWith("TX="));
  EXPECT_THAT(text, ::testing::HasSubstr("SAB01"));
}

TEST(GtestSmoke, Win32EventWakesWaiterOnAnotherThread) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  std::atomic<DWORD> setter{0};
  std::thread t([&] {
    setter = GetCurrentThreadId();
    SetEvent(event);
  });
  EXPECT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0);
  t.join();
  EXPECT_NE(setter.load(), GetCurrentThreadId());
  // Manual reset: still signalled; after ResetEvent a zero wait times out.
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  ResetEvent(event);
  EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  CloseHandle(event);
}

TEST(GtestSmoke, SnprintfFormatsLikeTheRenderer) {
  // msvcrt's printf family is replaced by mingw's own when
  // __USE_MINGW_ANSI_STDIO is on (it is for C++ with libstdc++), so %lld, %zu
  // and the float rounding must come out as on Linux.
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%8.3f|%lld|%zu|%-4s|%02X", 12.5, 1LL << 40, sizeof(long long), "V", 0x9c);
  EXPECT_STREQ(buffer, "  12.500|1099511627776|8|V   |9C");
}

TEST(GtestSmoke, DISABLED_FailsOnPurpose) {
  // Run only by the failure_reaches_ctest case, which expects the failure.
  EXPECT_EQ(1 + 1, 3);
}

}  // namespace
