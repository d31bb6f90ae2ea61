// The one main of every QML test runner; nr_add_qmltest names the runner and
// its folder of tst_*.qml files. QUICK_TEST_MAIN_WITH_SETUP's main, with the
// setup's verdict on QML warnings added to the exit code.
#include "NRQmlTestSetup.h"

#include <QtQuickTest/quicktest.h>

#define NR_STRINGIFY2(x) #x
#define NR_STRINGIFY(x) NR_STRINGIFY2(x)

int main(int argc, char **argv)
{
    QTEST_SET_MAIN_SOURCE_PATH
    NRQmlTestSetup setup;
    const int result =
        quick_test_main_with_setup(argc, argv, NR_STRINGIFY(NR_QML_TEST_NAME), QUICK_TEST_SOURCE_DIR, &setup);
    return setup.finish(result);
}
