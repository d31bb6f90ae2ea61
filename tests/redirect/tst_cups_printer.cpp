int runCupsPrinterTests(int, char **) { return 0; }
