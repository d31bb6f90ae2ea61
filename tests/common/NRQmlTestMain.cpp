// The one main of every QML test runner; nr_add_qmltest names the runner and
// its folder of tst_*.qml files. The body lives in the harness (NRQmlTestRun),
// built once for all runners.
#include "NRQmlTestRun.h"

#define NR_STRINGIFY2(x) #x
#define NR_STRINGIFY(x) NR_STRINGIFY2(x)

int main(int argc, char **argv)
{
    return nrRunQmlTests(argc, argv, NR_STRINGIFY(NR_QML_TEST_NAME), QUICK_TEST_SOURCE_DIR, __FILE__,
                         QT_TESTCASE_BUILDDIR);
}
