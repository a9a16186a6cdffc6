#include <QCoreApplication>
#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
// Leak reports off: libcrypto's per-thread state and the HEIF encoder's are still held at exit.
extern "C" const char* __asan_default_options()
{
    return "detect_leaks=0";
}
#endif

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
