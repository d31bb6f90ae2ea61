int runUsbIpRedirectTests(int, char **) { return 0; }
