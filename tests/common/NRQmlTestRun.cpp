/*
 * Runs Qt Quick Test's main with an NRQmlTestSetup, then lets the setup turn collected QML
 * warnings into the exit code.
 */
#include "NRQmlTestRun.h"

#include "NRQmlTestSetup.h"

#include <QtQuickTest/quicktest.h>

int nrRunQmlTests(int argc, char **argv, const char *name, const char *sourceDir, const char *mainSource,
                  const char *buildDir)
{
    QTest::setMainSourcePath(mainSource, buildDir);
    NRQmlTestSetup setup;
    const int result = quick_test_main_with_setup(argc, argv, name, sourceDir, &setup);
    return setup.finish(result);
}
