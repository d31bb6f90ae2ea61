#pragma once

// The body of every QML test runner's main (NRQmlTestMain.cpp): Qt Quick
// Test's main with NRQmlTestSetup, and the setup's verdict on QML warnings in
// the exit code. Compiled once in the harness, so that a runner's own main
// includes nothing heavy. `mainSource` and `buildDir` are the runner's own
// (__FILE__ and QT_TESTCASE_BUILDDIR), as QTEST_SET_MAIN_SOURCE_PATH gives them.
int nrRunQmlTests(int argc, char **argv, const char *name, const char *sourceDir, const char *mainSource,
                  const char *buildDir);
