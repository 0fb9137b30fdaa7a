#include <gtest/gtest.h>

#include <QApplication>

#include <clocale>
#include <cstdlib>

// Every test binary runs with a real QApplication on the offscreen platform.
int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    std::setlocale(LC_ALL, "C");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
