// Whether a folder takes files of ours: the printer operations ask it of the
// log folder candidates. It needs no application object.
#pragma once

#include "platform/afx/afx.h"

// Writable means a file can be made, written and deleted there. The prefix starts
// the name of the probe file, which is left behind should its deletion fail.
bool IsFolderWritable(const CString& folder, const wchar_t* prefix);
