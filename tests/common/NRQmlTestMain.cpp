// The one main of every QML test runner; nr_add_qmltest names the runner and
// its folder of tst_*.qml files.
#include "NRQmlTestSetup.h"

#include <QtQuickTest/quicktest.h>

#define NR_QML_TEST_MAIN(name) QUICK_TEST_MAIN_WITH_SETUP(name, NRQmlTestSetup)
NR_QML_TEST_MAIN(NR_QML_TEST_NAME)
