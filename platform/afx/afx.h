// Our subset of MFC 7.1 for the diagnostic program, over plain Win32: one
// header that brings the whole framework.
#pragma once

#include "platform/afx/AfxControls.h"
#include "platform/afx/AfxDialog.h"
#include "platform/afx/AfxGdi.h"
#include "platform/afx/AfxSeams.h"
#include "platform/afx/AfxString.h"
#include "platform/afx/AfxThread.h"
#include "platform/afx/AfxWin.h"
