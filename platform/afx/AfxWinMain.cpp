// The program's entry point. In its own file so that only a program that links
// no entry of its own (and is linked with -municode) takes it from the library.
#include "platform/afx/AfxWin.h"

int WINAPI wWinMain(HINSTANCE hInstance, HINSTANCE, LPWSTR lpCmdLine, int nCmdShow) {
    return AfxWinMain(hInstance, lpCmdLine, nCmdShow);
}
