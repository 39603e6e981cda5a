/* A resource-only library: the code is only what a DLL must have. */
int afx_test_language_placeholder;
