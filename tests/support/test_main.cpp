// The main of every test program: runs the tests and tells CTest apart a
// run in which some tests were skipped (their data or their device absent),
// by the exit status 77, from one in which every test ran and passed. A
// failure always wins: its status is 1.
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (RUN_ALL_TESTS() != 0) return 1;
    return ::testing::UnitTest::GetInstance()->skipped_test_count() > 0 ? 77 : 0;
}
